#pragma once

#include "Node.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace lab
{

/** A long recirculating loop fed with the input and read back by eight unity-speed heads
    that jump at random and by two transposing voices, each a pair of crossfaded taps. What is
    read is filtered, diffused and written back with the regulated input; the node outputs the
    loop's sound in place of its input.

    Two processing paths share one state: the per-sample path (the reference) and a block-wise
    path that runs when "fast" is set and every active voice is an exact octave up. The block
    path keeps the same events (head jumps, tap re-placements, generator draws, buffer
    positions and level followers) and interpolates windows and slow gains between control
    points 32 samples apart.

    prepare() allocates; reset(), process() and setParam() do not.
*/
class ShimmerNode final : public Node
{
public:
    /** One-pole glide: current = (current - target) * coeff + target. */
    struct ControlSmoother
    {
        float coeff = 0.0f;
        float current = 0.0f;
        float target = 0.0f;

        void step() noexcept { current = (current - target) * coeff + target; }
    };

    /** A first-order loop filter held in biquad form. */
    struct LoopFilter
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;

        double step (double x) noexcept
        {
            const double out = b0 * x + z1;
            z1 = b1 * x - a1 * out + z2;
            z2 = b2 * x - a2 * out;
            return out;
        }
    };

    enum Control
    {
        grainControl, scatterControl, sizeControl, feedbackControl, keepControl,
        voice1Control, voice2Control, ratio1Control, ratio2Control, windowControl,
        crossfadeControl, diffusionControl, widthControl, mixControl, gainControl,
        numControls
    };

    static constexpr int numHeads = 8;
    static constexpr int numAllpasses = 6;
    static constexpr int segmentLength = 32;

    ShimmerNode();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const juce::dsp::AudioBlock<float>& block) override;
    void setParam (const std::string& name, float value) override;
    const char* id() const override { return "shimmer"; }
    const char* help() const override;
    std::vector<ParamDesc> params() const override;

    /** True when the next block would take the block-wise path. */
    bool fastPathApplies() const noexcept;

    //==============================================================================
    // Running state, public so that tests can compare the two paths.
    double sampleRate = 48000.0;
    int numChannels = 2;
    int loopLength = 0;
    int writePos = 0;
    int allpassLength = 0;
    int allpassDelay[2][numAllpasses] {};
    int allpassPos[2][numAllpasses] {};
    double voicePhase[2] { 0.25, 0.75 };
    double grainPhase = 0.0;
    int headOffset[2][numHeads] {};
    int tapOffset[2][2][2] {};
    uint32_t rngState = 0x5eed1234u;
    double designedToneHz = -1.0, designedLowHz = -1.0;
    double controlInterval = 0.0;
    double fillCount = 0.0;
    double outLevel = 0.0, outCoeff = 0.0;
    double peakLevel = 0.0, peakAttack = 0.0, peakRelease = 0.0;
    double inLevel = 0.0, inCoeff = 0.0;
    int filterCountdown = 0;

    float sizemax = 16000.0f, size = 6000.0f, fb = 0.995f, keep = 0.7f, shim = 0.3f, shim2 = 0.0f;
    float semi = 12.0f, semi2 = 19.0f, tone = 6000.0f, low = 220.0f, diff = 0.5f, win = 700.0f;
    float xfade = 900.0f, wide = 0.35f, mix = 1.0f, gain = 12.0f, ceil = 0.006f, react = 4.0f;
    float crest = 8.0f, hold = 0.7f, feed = 1.0f, feedt = 2.5f, scat = 1.0f, grain = 1400.0f;
    float in = 0.08f;
    bool fast = false;
    bool paramsChanged = false;
    bool fastRunning = false;

    int64_t fastSampleCount = 0;
    float headWindowStart[numHeads] {}, headWindowEnd[numHeads] {};
    float tapGainStart[2][2] {}, tapGainEnd[2][2] {};
    int tapIntDelay[2][2] {};
    int64_t tapRefCount[2][2] {};
    float tapWeights[2][2][6] {};
    double slowGains[3][2] { { 1.0, 1.0 }, { 1.0, 1.0 }, { 1.0, 1.0 } };

    std::array<ControlSmoother, numControls> controls {};
    juce::AudioBuffer<float> loopBuffer;
    juce::AudioBuffer<float> allpassBuffer;
    LoopFilter loopLowPass[2];
    LoopFilter loopHighPass[2];

private:
    /** Values derived from the controls that both paths use per sample or per block. */
    struct Derived
    {
        double span = 1.0, sweep = 2.0, crossfade = 1.0, feedback = 0.0;
        float wKeep = 0.0f, w1 = 0.0f, w2 = 0.0f;
    };

    Derived deriveFromControls() const noexcept;
    void setTargetsFromParams() noexcept;
    void snapControls() noexcept;
    void updateLoopFilters (bool force) noexcept;
    void computeFollowerCoefficients() noexcept;
    int drawOffset (double span, double scatter) noexcept;
    void placeAllHeadsAndTaps() noexcept;
    double readLoop (int channel, double delay) const noexcept;
    double injection (double feedback) const noexcept;

    /** Grain phase, head jumps, voice phases and tap re-placements of one sample. The
        voice results are returned for the caller that needs the tap gains. */
    struct VoiceStep { double p = 0.0, q = 0.0, fade = 0.0; bool wrapped = false, crossed = false; };
    void advanceEvents (int channels, double span, double scatter, double grainIncrement,
                        const double increments[2], double previousGrainPhase,
                        VoiceStep voiceSteps[2], float* windows) noexcept;

    void processPerSample (const juce::dsp::AudioBlock<float>& block, int channels, int n) noexcept;
    void processFast (const juce::dsp::AudioBlock<float>& block, int n, int channels) noexcept;
    int processFastRun (const juce::dsp::AudioBlock<float>& block, int start, int runBound, int channels,
                        const Derived& d, double grainIncrement, const double increments[2],
                        const double fades[2], double inj, double crestLimit) noexcept;
    void refreshTapInterpolation (int voice, double sweep, const double phases[2]) noexcept;
};

} // namespace lab
