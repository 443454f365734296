#pragma once

#include "Node.h"
#include "RealFft.h"

#include <memory>
#include <vector>

namespace lab
{

/** Shared engine of the spectral mask nodes: frames and windows the input, transforms it,
    keeps a history of spectra and channel-averaged magnitudes, applies a real gain per bin
    that the subclass supplies, and resynthesises by windowed overlap-add. Around that it keeps
    a dry delay equal to its latency, a slow gain that gives back the energy the mask removes,
    the dry/wet mix, an output limit of +-8, a silence rule that skips the transforms, and an
    optional staggered schedule that spreads one frame's work over many samples.

    A subclass fills the mask in computeMask() (plain frames) or in a sequence of maskStep()
    calls (staggered frames), and parses the engine's settings together with its own through
    the protected setters.
*/
class StftMaskBase : public Node
{
public:
    StftMaskBase();
    ~StftMaskBase() override;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const juce::dsp::AudioBlock<float>& block) override;
    int getLatencySamples() const override { return nodeLatency; }

    /** Attaches a complementary output (the spectrum times 1 - mask): one pointer per prepared
        channel, each with room for the samples of every block processed while attached.
        Null detaches it. The complementary signal is built only while one is attached. */
    void setSecondOutput (float* const* channels) noexcept { secondOutput = channels; }

    int getFftSize() const noexcept { return fftSize; }
    int getHopSize() const noexcept { return hopSize; }
    int getNumBins() const noexcept { return numBins; }
    int getSpreadSamples() const noexcept { return spreadSamples; }
    int getFrameCount() const noexcept { return frameCount; }
    float getMixAmount() const noexcept { return mixAmount; }

protected:
    /** Fills mask[0 .. numBins) for the current plain frame. */
    virtual void computeMask (float* mask) = 0;

    /** Sizes the subclass's own buffers; called by prepare once the engine's exist. */
    virtual void allocateScratch() {}

    /** Copies the pending continuous settings into the ones the mask steps read. */
    virtual void latchParams() {}

    virtual int numMaskSteps() const { return 1; }

    /** One step of a staggered frame's mask; all steps together equal one computeMask(). */
    virtual void maskStep (float* maskToFill, int step);

    // Engine settings, for the subclasses' setParam. Each applies its own rule when set;
    // structural ones take effect at the next prepare ("off" at the next reset).
    void setSizeParam (float value) noexcept;
    void setHistoryParam (int value) noexcept { historyParam = value; }
    void setLookParam (int value) noexcept { lookParam = value; }
    void setOverlapParam (float value) noexcept;
    void setOffsetParam (float value) noexcept;
    void setSpreadParam (float value) noexcept;
    void setMixAmount (float value) noexcept;
    void setEvenAmount (float value) noexcept;
    void setEcoEnabled (float value) noexcept;

    /** Row `slot` of the magnitude history. */
    const float* magnitudeRow (int slot) const noexcept;

    struct StftChannel
    {
        std::vector<float> inputFrame, wetSum, wetOut, dryDelay, restSum, restOut;
        std::vector<float> frameSnapshot, wetNext, restNext;
        float dryEnergy = 0.0f;
        float wetEnergy = 0.0f;
        float wetGain = 1.0f;
        float wetGainStep = 0.0f;
    };

    double sampleRate = 48000.0;
    int numChannels = 2;
    int fftOrder = 11;
    int fftSize = 2048;
    int hopSize = 512;
    int numBins = 1025;
    int spectrumSize = 2050;
    int historyFrames = 1;
    int lookFrames = 0;
    int nodeLatency = 2048;
    int inputPos = 0;
    int dryPos = 0;
    int writeSlot = -1;
    int readSlot = 0;
    int frameCount = 0;
    int offsetParam = 0;
    float sizeParam = 2048.0f;
    float mixAmount = 1.0f;
    float evenAmount = 0.0f;
    float energyCoeff = 0.0f;
    int historyParam = 1;
    int lookParam = 0;
    int overlapParam = 4;
    int overlap = 4;
    float olaGain = 2.0f / 3.0f;
    int gainCounter = 0;
    float* const* secondOutput = nullptr;
    bool ecoEnabled = true;
    int idleFrames = 0;
    int spreadParam = 0;
    int spreadSamples = 0;
    int stepIndex = 0;
    int stepCount = 0;
    bool idleSkip = false;
    std::unique_ptr<RealFft> fft;
    std::vector<float> window;
    std::vector<float> fftBuffer;
    std::vector<float> mask;
    std::vector<float> magnitudeHistory;
    std::vector<float> spectrumHistory;
    std::vector<float> outgoingMagnitudes;
    std::vector<StftChannel> channelStates;

private:
    void processRun (int channel, float* samples, int start, int run, int readIndex, int energyIndex) noexcept;
    void updateGainTarget (StftChannel& state) const noexcept;
    void frameEvents() noexcept;

    void runFrame() noexcept;
    void beginStaggeredFrame() noexcept;
    void runStep (int step) noexcept;
    int stepPoint (int step) const noexcept;

    bool frameIsSilent() noexcept;
    void retireOldestMagnitudes() noexcept;
    void analyse (bool fromSnapshot) noexcept;
    void synthesise (bool intoStaging) noexcept;
    void overlapAdd (std::vector<float>& sum, std::vector<float>& out) noexcept;
    void zeroSpectraOfSlot (int slot) noexcept;
    int slotBehind (int slot, int frames) const noexcept;
    float* spectrum (int slot, int channel) noexcept;
    static void shiftLeft (std::vector<float>& v, int by) noexcept;
};

} // namespace lab
