#pragma once

#include "Node.h"
#include "RealFft.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace lab
{

/** Running state of one channel of the decoherence node. Spectra are stored split (real and
    imaginary parts in separate arrays, one row of `bins` values per partition) so that the
    products run over contiguous floats. */
struct DecohChannel
{
    uint32_t rngState = 1;

    // Where the generator stood for the next partition of each reset-filled response that is
    // still to be finished, on the first and on the second level.
    std::array<uint32_t, 3> finishState {}, level2FinishState {};

    std::vector<float> historyRe, historyIm;
    std::array<std::vector<float>, 3> responseRe, responseIm;
    std::array<std::vector<float>, 3> tail;
    std::array<std::vector<float>, 2> accRe, accIm;
    std::vector<float> inBlock, outBlock, dryDelay;
    std::vector<uint8_t> presence;

    // Only with a spread.
    std::vector<float> outBlockNext, longDryDelay;
    std::array<std::vector<float>, 2> accNextRe, accNextIm;

    // Only with a second partition level.
    std::vector<float> level2HistoryRe, level2HistoryIm;
    std::array<std::vector<float>, 2> level2Input;
    std::array<std::vector<float>, 3> level2ResponseRe, level2ResponseIm;
    std::array<std::vector<float>, 3> level2AccRe, level2AccIm, level2ReadyRe, level2ReadyIm;
    std::array<std::vector<float>, 3> level2Out, level2Build, level2Tail;
};

/** Causal decoherence: every channel is convolved with a noise burst of up to t seconds under
    a raised-cosine bump, by a uniformly partitioned FFT convolution whose latency is one
    partition (plus the optional spread) whatever t is. The response is renewed continuously:
    two responses sound at a time, joined by a constant-power crossfade, while a third is
    generated a few partitions per block so that the work per sample stays even.

    Settings by name: "t", "part", "rise", "hop", "mix", "xf", "seed", "off", "eco", "depart",
    and, set by the chain only, "spread", "part2", "phase2", "shift2". "part", "spread",
    "part2" and "shift2" take effect at the next prepare, "off" and "phase2" at the next reset.
    A NaN is ignored; an infinite continuous value is clamped to its bound, an infinite size,
    offset or seed is ignored.

    prepare() builds everything into new objects and only then replaces the old ones, so a
    failed allocation leaves the node as it was. reset(), process() and setParam() never
    allocate.
*/
class DecohNode final : public Node
{
public:
    DecohNode();
    ~DecohNode() override;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const juce::dsp::AudioBlock<float>& block) override;
    int getLatencySamples() const override { return partSize + spreadSamples; }
    void setParam (const std::string& name, float value) override;
    const char* id() const override { return "decoh"; }
    const char* help() const override;
    std::vector<ParamDesc> params() const override;

    int getPartitionSize() const noexcept { return partSize; }
    int getSpreadSamples() const noexcept { return spreadSamples; }
    int getMemoryParts() const noexcept { return memoryParts; }
    int getLevel2Size() const noexcept { return level2Size; }

    /** The two responses heard during the current partition period and their crossfade
        weights at its first and last sample (for inspection). */
    struct CrossfadeWeights
    {
        int currentSlot = 0, nextSlot = 1;
        float currentFirst = 1.0f, currentLast = 1.0f, nextFirst = 0.0f, nextLast = 0.0f;
        bool twoActive = false;
    };

    CrossfadeWeights getCrossfadeWeights() const noexcept;

private:
    struct Sizes;
    struct Level2Slot
    {
        bool macNeeded = false, macDone = false, wasActive = false, tailValid = false;
        bool outputReady = false, readable = false, valid = false, nextValid = false;
        int jobType = 0;
    };

    struct Level2Job
    {
        int slot = 0, channel = 0; // slot -1: the transform of the completed input block
    };

    // Settings.
    float t = 5.6f, part = 512.0f, rise = 0.3f, hop = 0.5f, mix = 1.0f, xf = 1.0f;
    int seed = 1, off = 0;
    bool eco = true, depart = false;
    int spread = 0, part2 = 0, phase2 = 0, shift2 = 0;

    // Prepared sizes.
    double sampleRate = 48000.0;
    int numChannels = 2;
    int partSize = 512;
    int fftOrder = 10;
    int memoryParts = 0;
    int bins = 0;
    int spreadSamples = 0;
    int level2Size = 0, level2Ratio = 0, level2Bins = 0, level2MemoryParts = 0;
    int level1Limit = 0, level2Shift = 0;
    int historyLength = 0, responseCapacity = 0;

    std::unique_ptr<RealFft> fft, level2Fft;
    std::vector<float> scratch, level2Scratch, fadeGains;

    // The envelope weights of a response, which every channel shares, partition by partition
    // as they are first needed: they depend only on the response's length and rise, which
    // stay the same from one renewal to the next while t and rise do not move.
    std::vector<float> envelope;
    std::vector<uint8_t> envelopeReady;
    int envelopeLength = -1;
    float envelopeRise = 0.0f;
    std::vector<uint8_t> level2Presence;
    std::vector<DecohChannel> channels;

    // Response slots.
    int currentSlot = 0, nextSlot = 1, generatingSlot = 2;
    std::array<int, 3> slotLength {}, slotParts { 1, 1, 1 };
    std::array<float, 3> slotRise {}, slotGain {};
    std::array<int, 3> slotFinishPos { -1, -1, -1 }, slotLevel1Parts { 1, 1, 1 };
    std::array<int, 3> slotLevel2Parts {}, slotLevel2Pos { -1, -1, -1 };

    int latchedLength = 0, latchedParts = 1;
    float latchedRise = 0.0f, latchedHop = 0.0f, latchedGain = 0.0f;

    // Renewal schedule and generation work.
    int renewCount = 0, renewPeriod = 1, singleParts = 0;
    int workStep = 1, workScheduled = 0, workFrom = 0, workRemaining = 0, workSlot = 2;
    int tickCount = 0, workHorizon = 0;
    bool paramsChanged = false, changeGenerated = false;
    bool rotationWaiting = false; // the last renewal found its response not yet scheduled
    int silentParts = 0, presenceIndex = 0;
    int workChannel = 0;

    // Processing.
    int inPos = 0, historyIndex = 0, activeParts = 1, macCount = 0, macPhase = 0;
    float dryGain = 0.0f, wetGain = 1.0f;
    bool idle = false, muted = false, wasMuted = false;
    int mutedTicks = 0; // muted ticks in a row, with no unmuted block since them (at most 2)
    int unitsTotal = 0, unitsLeft = 0, unitsDone = 0, nextUnitPos = 0;
    int idleTicks = 0;
    bool twoActive = false;
    float periodFrom = 0.0f, periodTo = 0.0f;

    // Spread mode.
    int spreadPos = 0, ifftStep = 0, ifftSteps = 0, slotToClear = -1, deferredChannels = 0;
    std::array<int, 2> stepSlot { 0, 1 };
    std::array<uint8_t, 8> channelPending {};
    float fadeFrom = 0.0f, fadeTo = 0.0f;

    // Second level.
    int level2Sub = 0, level2Counter = 0, level2Pos = 0, level2Phase = 0;
    bool soundInPeriod = false, mutedInPeriod = false, periodJustEnded = false;
    bool level2PeriodEnded = false; // at the tick under way
    int macSteps = 0, macStepsDone = 0;
    std::array<Level2Job, 32> jobs {};
    int jobsTotal = 0, jobsDone = 0, urgentJobs = 0;
    std::array<Level2Slot, 3> level2Slots {};
    float wakeRamp = 1.0f;
    bool wakeHold = false;
    int wakeHoldCount = 0;
    int level2TickOffset = 0;
    std::array<bool, 2> level2TickReadable {};
    struct QueuedTransform
    {
        int slot = 0, row = 0, channel = 0;
    };

    std::array<QueuedTransform, 16> transformQueue {};
    int transformQueueHead = 0, transformQueueSize = 0;

    bool freshlyReset = false; // nothing has been processed or set since the last reset

    // Preparation and reset (DecohNode.cpp).
    void resetState() noexcept;
    void reseed() noexcept;

    // Responses and the work units that generate them (DecohResponses.cpp; firstLevelParts in
    // DecohShared.h).
    int firstLevelParts (int slot) const noexcept;
    int samplesOfT() const noexcept;
    int partsOfT() const noexcept;
    int historyPresentSamples() const noexcept;
    void configureSlot (int slot) noexcept;
    void configureSlotWithoutCurrentLength (int slot) noexcept;
    void transformPartition (DecohChannel& channel, int slot, int row) noexcept;
    void generatePartition (DecohChannel& channel, int slot, int k) noexcept;
    void finishPartition (DecohChannel& channel, int slot, int row) noexcept;
    void noisePartition (uint32_t& generator, float* samples, int slot, int k) noexcept;
    void finishPartitions (int slot, int limit) noexcept;
    void restartSlot (int slot, int accumulator) noexcept;
    bool doWorkUnit() noexcept;
    void flushWork() noexcept;
    int countWork() const noexcept;

    // Input and output, the paced products and the inverse transforms (DecohConvolution.cpp).
    void processChunk (const juce::dsp::AudioBlock<float>& block, int numBlockChannels, int start, int len) noexcept;
    void runSampleWork (int position, int count) noexcept;
    void runSampleWorkAt (int position) noexcept;
    void productFor (int j) noexcept;
    void fadeGainsFor (float from, float to) noexcept;
    void inverseInto (DecohChannel& channel, int response, int slot, std::vector<float>& accRe,
                      std::vector<float>& accIm, std::vector<float>& out) noexcept;
    void deferredInverseStep() noexcept;
    void finishDeferred() noexcept;
    void clearTails (int slot) noexcept;

    // The partition tick and the renewal schedule (DecohSchedule.cpp).
    int halfSecondParts() const noexcept;
    int renewalPeriodFor (int slot) const noexcept;
    void updateSingleParts() noexcept;
    void recomputeActiveParts() noexcept;
    bool departGrowing() const noexcept;
    bool level2Ready (int slot) const noexcept;
    void processBlockTick() noexcept;
    void silenceAndDepart (bool silent) noexcept;
    void manageSlots (bool silent) noexcept;

    // Second level (DecohSecondLevel.cpp).
    float* level2RawSubBlock (DecohChannel& channel, int slot, int k) noexcept;
    bool level2WithinHorizon (int row) const noexcept;
    bool level2Valid (int slot) const noexcept;
    bool level2RotationMustWait() const noexcept;
    void level2ClearSlot (int slot) noexcept;
    void level2Reset() noexcept;
    void level2TransformRow (DecohChannel& channel, int slot, int row) noexcept;
    void level2TransformOrQueue (DecohChannel& channel, int slot, int row) noexcept;
    void level2FinishRow (DecohChannel& channel, int slot, int row) noexcept;
    void level2ServeQueue() noexcept;
    void level2InputSide (bool silent) noexcept;
    void level2EndPeriod() noexcept;
    void level2PlanPeriod() noexcept;
    void level2SampleWork() noexcept;
    void level2ProductStep() noexcept;
    int level2JobPosition (int k) const noexcept;
    void level2RunJob (int k) noexcept;
    bool level2AppendJob (int slot, int channel) noexcept;
    void level2OutputSwap() noexcept;
    void level2TickFlags() noexcept;
    void level2WakeHoldTick() noexcept;
    void level2WakeCheck() noexcept;

    JUCE_DECLARE_NON_COPYABLE (DecohNode)
};

} // namespace lab
