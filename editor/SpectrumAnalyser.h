#pragma once

#include <RealFft.h>
#include <SpectrumTap.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora
{

/** Turns the newest 16384 samples of the spectrum tap into 120 smoothed band levels in dB,
    logarithmically spaced from 20 Hz to 20 kHz. Runs on the message thread and reads the tap
    without a lock: the write position, read before and after the copy, tells whether the
    audio thread overwrote what was copied.

    Its tables are built by prepare(); until then analyse() reports nothing. Once prepared, a
    frame allocates nothing.
*/
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 14;
    static constexpr int frameSize = 1 << fftOrder;           // 16384 samples
    static constexpr int numBins = frameSize / 2;             // bins 0..8191 counted; Nyquist left out
    static constexpr int numBands = 120;
    static constexpr float floorDb = -78.0f;
    static constexpr float attack = 0.55f;
    static constexpr float release = 0.11f;

    SpectrumAnalyser();

    /** Builds the window, the band edges and the running sums for this rate, and restarts every
        band from the floor. */
    void prepare (double newSampleRate);

    /** One frame: copies the tap, transforms it, and moves each band's smoothed level one step
        towards the frame's level. Writes the 120 levels, floored, into `levels` (resized once
        when it does not hold 120) and returns true; false when not prepared, or when the
        writer went past half the ring during the copy. */
    bool analyse (const lab::SpectrumTap& tap, std::vector<float>& levels);

    /** Copies the newest frameSize samples of the tap into `frame`, oldest first. False when
        the writer went far enough during the copy to overwrite some of them. */
    static bool copyNewestFrame (const lab::SpectrumTap& tap, float* frame) noexcept;

    /** True when a writer that moved from position `before` to `after` while the frame ending
        at `before` was copied stayed within half the ring, and so overwrote none of the copy but
        what it may have written without publishing yet: the chain publishes every 1024 samples,
        so at most the oldest 1023, where the window has barely opened. Positions count samples,
        so a whole lap is no small move. */
    static constexpr bool writerStayedClear (std::uint32_t before, std::uint32_t after) noexcept
    {
        return after - before <= static_cast<std::uint32_t> (frameSize);
    }

    double getSampleRate() const noexcept { return sampleRate; }

    /** The band edges in bins, numBands + 1 of them; empty until prepared. */
    const std::vector<float>& getBandEdges() const noexcept { return bandEdges; }

    /** Scales the root of a band's summed bin powers to full-scale amplitude: close to
        1 / (16384 × sqrt(3/32)), the Hann window's gain and spread, so that a full-scale sine
        whose energy lies inside one band reads about 0 dB. */
    static constexpr float levelScale = 1.99340822e-4f;

private:
    float bandPower (float lowEdge, float highEdge) const noexcept;

    double sampleRate = 48000.0;
    lab::RealFft fft { fftOrder };
    std::vector<float> fftBuffer;
    std::vector<float> window;
    std::vector<float> bandState;
    std::vector<float> cumulativePower;
    std::vector<float> bandEdges;

    JUCE_DECLARE_NON_COPYABLE (SpectrumAnalyser)
};

/** A level rounded to the nearest quarter dB, ties to even: the form the page receives. */
float roundToQuarterDb (float level) noexcept;

/** What the editor sends the page each tick: the analyser rebuilt whenever the host's rate
    changes, and the rule that a run of silent frames is sent only once, so the page draws the
    floor and then lets its trace fade. */
class SpectrumFeed
{
public:
    /** Highest level at or below which a frame counts as silent. */
    static constexpr float silentMaximumDb = -77.5f;

    /** The levels to send for this tick, rounded to quarter dB; nothing when the frame was
        dropped or repeats silence. `hostSampleRate` not above 0 means 48000 Hz. */
    std::optional<juce::Array<juce::var>> nextFrame (const lab::SpectrumTap& tap, double hostSampleRate);

    const SpectrumAnalyser& getAnalyser() const noexcept { return analyser; }
    bool isLastFrameSilent() const noexcept { return lastFrameSilent; }

private:
    SpectrumAnalyser analyser;
    double analysedSampleRate = 0.0;
    std::vector<float> levels;
    bool lastFrameSilent = true;
};

} // namespace velmora
