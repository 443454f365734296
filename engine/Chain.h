#pragma once

#include "ChainConfig.h"
#include "CutFilters.h"
#include "KWeighting.h"
#include "PulsationSwell.h"
#include "ShimmerNode.h"
#include "SpectrumTap.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "DecohNode.h"
#include "HalfBand.h"
#include "HpssNode.h"
#include "Node.h"
#include "TonalMaskNode.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lab
{

/** Opens on sound and closes slowly after a stretch of silence; used by the staggered stages. */
struct PresenceGate
{
    int64_t silentSamples = 0;
    float gate = 1.0f;
    float active = 1.0f;
};

/** The nodes of a chain that its settings are addressed to. */
enum class ChainNodeId { hpss, tonal, decoh, decoh2 };

/** One node setting that the chain makes: node, name and value. */
struct NodeSetting
{
    ChainNodeId node;
    const std::string* name;
    float value;
};

/** An ordered list of settings of known maximum length. */
template <size_t Capacity>
struct NodeSettings
{
    std::array<NodeSetting, Capacity> rows {};
    size_t count = 0;

    void add (ChainNodeId node, const std::string& name, float value) noexcept
    {
        if (count < Capacity)
            rows[count++] = { node, &name, value };
    }
};

/** The decoherence "phase2" value of a chain: the instance index plus an offset, modulo 4.
    Computed on the unsigned value so that an index past INT32_MAX still gives 0..3. */
int decohPhaseForInstance (int32_t instanceIndex, int offset) noexcept;

/** The audio engine seen from outside: plans its latency from the rate and the latency mode,
    owns the nodes and every delay line, and processes host blocks in place.

    prepare() allocates; reset() and process() never do. The processor writes the targets
    before every block and before every prepare; the chain never writes them back.
*/
class Chain
{
public:
    Chain();
    ~Chain() = default;

    Chain (const Chain&) = delete;
    Chain& operator= (const Chain&) = delete;

    /** (Re)configures and (re)allocates everything, then resets. If an allocation fails the
        exception propagates and the chain is left unprepared: it then passes audio through
        untouched and reports a latency of 0. */
    void prepare (double sampleRate, int maxBlockSize, int numChannels, const ChainConfig& config);

    /** Clears all running state; keeps configuration, sizes, settings and targets. */
    void reset() noexcept;

    /** Frees the prepared state; process() then leaves audio untouched until the next prepare. */
    void unprepare() noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept;

    bool isPrepared() const noexcept { return dryOut.getNumSamples() > 0; }

    int32_t instanceIndex = 0;

    HpssNode hpss;
    TonalMaskNode tonal;
    DecohNode decoh;
    DecohNode decoh2;
    ShimmerNode shimmer;
    bool shimmerActive = false;
    juce::AudioBuffer<float> shimmerDry;
    std::vector<float> loudness;
    KWeighting kWeighting;

    SpectrumTap* spectrumTap = nullptr;
    CutFilters cutFilters;

    int32_t hpssSpread = 0, tonalSpread = 0, decohSpread = 0;
    int32_t tonalStartDelay = 0, decohStartDelay = 0, decoh2StartDelay = 0, swellStartDelay = 0;
    bool tonalStageOff = false, halfRateDecoh = false;

    // Both decoherence nodes at half the rate, when the configuration asks for it.
    std::array<HalfBandDecimator, 2> decimators;
    std::array<HalfBandInterpolator, 2> interpolators;
    juce::AudioBuffer<float> halfRateBuffer;
    std::array<std::vector<float>, 2> halfRateRings;
    std::vector<float> interpolated;
    int32_t halfRateRingMask = 0, halfRateWritePos = 0, halfRateReadPos = 0;
    int32_t decoh2HalfRateDelay = 0;

    bool secondDecohOff = false, sleepWhenSilent = false;
    bool sleeping = false;
    int32_t silentChunkCount = 0;
    int64_t sleepThreshold = 0;

    juce::AudioBuffer<float> dryOut;
    std::array<std::vector<float>, 2> dryRings;
    int32_t dryDelayLength = 0;
    int32_t dryWritePos = 0;

    double sampleRate = 48000.0;
    int32_t numChannels = 2;
    int32_t latencySamples = 0;

    float macroTarget = 0.5f, mixTarget = 1.0f, pulsationTarget = 0.0f, shimmerTarget = 0.0f;
    float macroSmoothed = 0.5f, mixSmoothed = 1.0f, pulsationSmoothed = 0.0f, shimmerSmoothed = 0.0f;

    /** The pulsation swell generator: its period, counter, noise state and the two
        control values it interpolates between. */
    PulsationSwell swell;

    float smoothingCoeff = 0.0f;
    int32_t smoothingPhase = 0;
    int64_t silentSamples = 0, tailHoldSamples = 0;
    float tailGate = 1.0f, tailGateStep = 0.0f;
    PresenceGate shimmerPresence, swellPresence;

    float crossfadeTarget = 1.0f;
    float crossfadeApplied = -1.0f;
    bool departFull = false;
    int32_t departApplied = -1;
    float lastMacro = -1.0f;

    bool standaloneSafetyClip = false;

    /** The node settings that prepare makes for a plan and a configuration, in their order. */
    NodeSettings<40> preparationSettings (const ChainPlan& plan, const ChainConfig& config) const noexcept;

    /** The settings that the macro amount gives, in the order they are applied. */
    NodeSettings<9> macroSettings (float amount) const noexcept;

    /** Sets the macro-driven node settings when the amount has moved since the last call that
        took effect. A non-finite amount is ignored. */
    void applyMacro (float amount) noexcept;

    /** One smoothing step toward a target. Once a step no longer moves the value (it has come
        within rounding, or the step was flushed to zero as a denormal) it lands on the target,
        so a target of 0 is reached exactly rather than approached forever. */
    static float smoothTowards (float smoothed, float target, float k) noexcept;

    /** One step of a presence gate: opens fully at once, closes by `closeStep` per step. */
    static float stepGate (float gate, float active, float closeStep) noexcept;

    /** The soft limiter of the standalone application: magnitudes above 0.9 bend toward 1. */
    static float safetyClip (float y) noexcept;

private:
    // Lets the tests run one stage of the wet path on its own.
    friend struct ChainStageAccess;

    // Names the block path hands to the nodes, built once here so the audio thread never
    // builds a string.
    struct ParamNames
    {
        const std::string crossfade { "xf" }, depart { "depart" };
        const std::string mix { "mix" }, k { "k" }, top { "top" }, tk { "tk" }, ttop { "ttop" };
        const std::string t { "t" }, rise { "rise" }, hop { "hop" };
        const std::string size { "size" }, ovl { "ovl" }, look { "look" }, kt { "kt" }, tkf { "tkf" };
        const std::string tfloor { "tfloor" }, even { "even" }, off { "off" }, spread { "spread" };
        const std::string fast { "fast" }, vpow { "vpow" }, part { "part" }, part2 { "part2" };
        const std::string phase2 { "phase2" }, shift2 { "shift2" }, seed { "seed" };
    };

    const ParamNames names;

    void processChunk (const juce::dsp::AudioBlock<float>& block) noexcept;
    void delayDry (const juce::dsp::AudioBlock<float>& block, int channels, int n) noexcept;
    void smoothOverChunk (int n, float tailActive) noexcept;
    void writeSpectrumTap (const juce::dsp::AudioBlock<float>& block, int channels, int n) noexcept;
    void mixWithDry (const juce::dsp::AudioBlock<float>& block, int channels, int n, float effectGate) noexcept;

    void processWithStartDelay (const juce::dsp::AudioBlock<float>& block, int channels, int n,
                                Node& node, int delay) noexcept;
    void scanPresenceTap (const juce::dsp::AudioBlock<float>& block, int channels, int n,
                          PresenceGate& gate, int tap, int first) const noexcept;

    // Stages of the wet path, called in signal order by processChunk. Each one that has no
    // signal work yet leaves the wet signal as it is.
    Node* nodeFor (ChainNodeId id) noexcept;
    template <size_t Capacity> void apply (const NodeSettings<Capacity>& settings) noexcept;
    void setOnDecoherenceNodes (const std::string& name, float value) noexcept;
    void processMaskStages (const juce::dsp::AudioBlock<float>& block, int channels, int n, int tonalTake) noexcept;
    void processShimmerStage (const juce::dsp::AudioBlock<float>& block, int channels, int n, float amount) noexcept;
    void processDecoherence (const juce::dsp::AudioBlock<float>& block, int channels, int n,
                             int decohTake, int decoh2Take) noexcept;
    void prepareHalfRatePath (int maxBlockSize);
    void resetHalfRatePath() noexcept;
    int decimateForDecoh (const juce::dsp::AudioBlock<float>& part, int channels, int n) noexcept;
    void interpolateFromDecoh (const juce::dsp::AudioBlock<float>& part, int channels, int n, int m) noexcept;
    void decoh2HalfRateStep (const juce::dsp::AudioBlock<float>& halfRate, int channels, int m) noexcept;
    void processSwell (const juce::dsp::AudioBlock<float>& block, int channels, int n, float depth, int first) noexcept;
    void processCutFilters (const juce::dsp::AudioBlock<float>& block, int channels, int n, float amount) noexcept;
};

} // namespace lab
