/*
 * Tests lab::CutFilters, a switchable low-cut and high-cut pair driven through public fields. Each
 * test sets the on flags and target frequencies, calls prepare with a sample rate (via
 * preparedFilters), and then pushes a stereo buffer through process in fixed chunks. It then
 * checks either the audio or the filters' public state: the ramped amount, the gliding and
 * designed frequencies, and the derived step sizes. The cases cover bit-exact pass-through when
 * both filters are off, Butterworth magnitudes, the on/off ramp, the glide rate, stereo/mono
 * agreement, the gate amount, invalid rates and allocation.
 */
#include <CutFilters.h>

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // Feeds the buffer to process as consecutive sub-blocks of `chunk` samples, with the last one
    // shortened: 5000 samples in chunks of 256 give 19 full chunks and a final one of 136. Each
    // call gets the channel count and the sub-block length.
    void run (lab::CutFilters& filters, float amount, juce::AudioBuffer<float>& buffer, int chunk)
    {
        juce::dsp::AudioBlock<float> whole (buffer);
        const int ch = buffer.getNumChannels();

        for (int start = 0; start < buffer.getNumSamples(); start += chunk)
        {
            const int n = std::min (chunk, buffer.getNumSamples() - start);
            filters.process (amount, whole.getSubBlock ((size_t) start, (size_t) n), ch, n);
        }
    }

    // The on flags and frequencies are written before prepare, so prepare sees the final settings;
    // the prepared object is returned by value.
    lab::CutFilters preparedFilters (double fs, bool lowOn, float lowHz, bool highOn, float highHz)
    {
        lab::CutFilters filters;
        filters.lowCutOn = lowOn;
        filters.lowCutHz = lowHz;
        filters.highCutOn = highOn;
        filters.highCutHz = highHz;
        filters.prepare (fs);
        return filters;
    }

    // Second-order Butterworth through the bilinear transform with the cut frequency mapped
    // exactly: |H| = 1 / sqrt (1 + r^4), r the ratio of the warped frequencies.
    double butterworthDb (bool highPass, double cutoff, double frequency, double fs)
    {
        // Both frequencies are pre-warped by tan(pi f / fs), and r is inverted for the high-pass.
        // At the cutoff r = 1, which gives -10 log10 2 = -3.0103 dB, the literal used in the table
        // below.
        const double wc = std::tan (M_PI * cutoff / fs), w = std::tan (M_PI * frequency / fs);
        const double r = highPass ? wc / w : w / wc;
        return -10.0 * std::log10 (1.0 + std::pow (r, 4.0));
    }
}

// With both filters off since reset, noise must come out byte-for-byte unchanged (memcmp, so even
// the sign of zero counts). The second run shows that an off filter takes a new frequency at once,
// with no glide.
TEST (CutFilters, BothOffSinceResetIsBitIdentical)
{
    auto filters = preparedFilters (48000.0, false, 400.0f, false, 1500.0f);
    const auto input = testsupport::toBuffer ({ testsupport::whiteNoise (5000, 1), testsupport::whiteNoise (5000, 2) });
    auto buffer = input;
    run (filters, 1.0f, buffer, 256);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), sizeof (float) * 5000), 0);

    filters.lowCutHz = 50.0f;
    run (filters, 1.0f, buffer, 256);
    EXPECT_EQ (filters.lowCutCurrentHz, 50.0f) << "an idle filter keeps its frequency on the target";
}

// One row of the magnitude table: which filter is tested, its cutoff, the rate, the probe tone
// frequency and the expected gain in dB.
struct MagnitudeCase
{
    bool highPass;
    float cutoff;
    double fs, frequency, expectedDb;
};

class CutFilterMagnitude : public ::testing::TestWithParam<MagnitudeCase> {};

// Each case enables only the filter under test and leaves the other off at a harmless frequency.
// The gain is the ratio of tone amplitudes in output and input, measured in dB against the formula
// within 0.05 dB.
TEST_P (CutFilterMagnitude, MatchesTheButterworthResponse)
{
    const auto c = GetParam();
    auto filters = c.highPass ? preparedFilters (c.fs, true, c.cutoff, false, 6500.0f)
                              : preparedFilters (c.fs, false, 130.0f, true, c.cutoff);

    // Two seconds of tone (96000 samples at 48 kHz). Only the second half is measured, so the 20
    // ms switch-on ramp and the filter's settling are over.
    const int n = (int) c.fs * 2;
    const auto tone = testsupport::sine (n, c.frequency, c.fs, 0.5f);
    auto buffer = testsupport::toBuffer ({ tone, tone });
    run (filters, 1.0f, buffer, 512);

    const int start = n / 2, length = n / 2;
    const double in = testsupport::toneAmplitude (tone.data(), start, length, c.frequency, c.fs);

    for (int ch = 0; ch < 2; ++ch)
    {
        const double out = testsupport::toneAmplitude (buffer.getReadPointer (ch), start, length, c.frequency, c.fs);
        EXPECT_NEAR (20.0 * std::log10 (out / in), c.expectedDb, 0.05) << "channel " << ch;
    }
}

// The 32 kHz rows compute their expected values with a cutoff of 15680 Hz (0.49 x 32000), because
// a 20 kHz request is held there by the design.
INSTANTIATE_TEST_SUITE_P (Table, CutFilterMagnitude, ::testing::Values (
    MagnitudeCase { true, 130.0f, 48000.0, 65.0, butterworthDb (true, 130.0, 65.0, 48000.0) },
    MagnitudeCase { true, 130.0f, 48000.0, 130.0, -3.0103 },
    MagnitudeCase { true, 130.0f, 48000.0, 260.0, butterworthDb (true, 130.0, 260.0, 48000.0) },
    MagnitudeCase { true, 130.0f, 48000.0, 1300.0, butterworthDb (true, 130.0, 1300.0, 48000.0) },
    MagnitudeCase { false, 6500.0f, 48000.0, 3250.0, butterworthDb (false, 6500.0, 3250.0, 48000.0) },
    MagnitudeCase { false, 6500.0f, 48000.0, 6500.0, -3.0103 },
    MagnitudeCase { false, 6500.0f, 48000.0, 13000.0, butterworthDb (false, 6500.0, 13000.0, 48000.0) },
    MagnitudeCase { false, 1500.0f, 48000.0, 3000.0, butterworthDb (false, 1500.0, 3000.0, 48000.0) },
    // 20 kHz lies above this rate's Nyquist frequency: the design holds at 0.49 x 32 kHz.
    MagnitudeCase { false, 20000.0f, 32000.0, 15680.0, -3.0103 },
    MagnitudeCase { false, 20000.0f, 32000.0, 8000.0, butterworthDb (false, 15680.0, 8000.0, 32000.0) }),
    [] (const auto& info)
    {
        // Builds names such as "lowCut130At65Hz_fs48000" from the integer parts of each row, using
        // only characters that gtest accepts in test names.
        const auto& c = info.param;
        return std::string (c.highPass ? "lowCut" : "highCut") + std::to_string ((int) c.cutoff) + "At"
             + std::to_string ((int) c.frequency) + "Hz_fs" + std::to_string ((int) c.fs);
    });

// One sample per call, so the ramp can be read after every sample. lowCutAmount must rise by 1/960
// per sample (960 samples = 20 ms at 48 kHz) and stay at 1 from sample 960 to 1200.
TEST (CutFilters, SwitchingOnRampsOverTwentyMilliseconds)
{
    auto filters = preparedFilters (48000.0, true, 130.0f, false, 6500.0f);
    juce::AudioBuffer<float> buffer (2, 1);
    buffer.clear();

    for (int i = 1; i <= 1200; ++i)
    {
        run (filters, 1.0f, buffer, 1);
        ASSERT_NEAR (filters.lowCutAmount, std::min (1.0, i / 960.0), 1e-4) << "sample " << i;
    }

    // Switching off ramps back down at the same rate.
    filters.lowCutOn = false;
    // 480 samples off is half the ramp length, so the amount falls from 1 to 0.5.
    for (int i = 1; i <= 480; ++i)
        run (filters, 1.0f, buffer, 1);
    EXPECT_NEAR (filters.lowCutAmount, 0.5, 1e-3);
}

// The first block settles the filter at 20 Hz. The target then jumps to 400 Hz, a ratio of 20, or
// log2(20) ≈ 4.32 octaves. At 3 octaves per second that should take about 1.44 s, counted in
// 48-sample blocks. The 5-second cap stops the loop if the glide never arrives.
TEST (CutFilters, FrequencyGlidesAtThreeOctavesPerSecond)
{
    const double fs = 48000.0;
    auto filters = preparedFilters (fs, true, 20.0f, false, 6500.0f);
    juce::AudioBuffer<float> buffer (2, 48);
    buffer.clear();
    run (filters, 1.0f, buffer, 48);
    ASSERT_EQ (filters.lowCutCurrentHz, 20.0f);

    filters.lowCutHz = 400.0f;
    int samples = 0;

    while (filters.lowCutCurrentHz < 400.0f && samples < 5 * 48000)
    {
        run (filters, 1.0f, buffer, 48);
        samples += 48;
    }

    EXPECT_NEAR (samples / fs, std::log2 (20.0) / 3.0, 0.01);
    // Once the glide is over, the frequency the filter was designed for must equal the target
    // exactly.
    EXPECT_EQ (filters.lowCutDesignedHz, 400.0f);
}

// The left channel of the stereo run and the single channel of the mono run carry the same noise.
// After 48000 samples (the 960-sample ramp long finished) the two paths must agree bit for bit.
TEST (CutFilters, StereoFastPathMatchesTheMonoPerSamplePath)
{
    auto stereo = preparedFilters (48000.0, true, 180.0f, true, 5000.0f);
    auto mono = preparedFilters (48000.0, true, 180.0f, true, 5000.0f);

    const auto noise = testsupport::whiteNoise (48000, 12);
    auto stereoBuffer = testsupport::toBuffer ({ noise, testsupport::whiteNoise (48000, 13) });
    auto monoBuffer = testsupport::toBuffer ({ noise });

    run (stereo, 1.0f, stereoBuffer, 512);
    run (mono, 1.0f, monoBuffer, 512);

    EXPECT_EQ (stereo.lowCutAmount, 1.0f);
    EXPECT_EQ (std::memcmp (stereoBuffer.getReadPointer (0), monoBuffer.getReadPointer (0), sizeof (float) * 48000), 0);
}

// With amount 0.5, lowCutAmount settles at 0.5, and each sample from 960 on (past the ramp) must
// equal the dry sample moved halfway toward the fully filtered one. The comparison is exact, so it
// depends on the mix being computed as x + (y - x) * amount.
TEST (CutFilters, HalfGateMixesTheFilterHalfAndHalf)
{
    auto half = preparedFilters (48000.0, true, 300.0f, false, 6500.0f);
    auto full = preparedFilters (48000.0, true, 300.0f, false, 6500.0f);
    const auto input = testsupport::toBuffer ({ testsupport::whiteNoise (4800, 5), testsupport::whiteNoise (4800, 6) });
    auto halfOut = input, fullOut = input;

    run (half, 0.5f, halfOut, 480);
    // The full-amount reference runs per sample too, so both sections see the same input.
    auto fullMono = testsupport::toBuffer ({ std::vector<float> (input.getReadPointer (0), input.getReadPointer (0) + 4800) });
    run (full, 1.0f, fullMono, 480);

    EXPECT_EQ (half.lowCutAmount, 0.5f);

    for (int i = 960; i < 4800; ++i)
    {
        const float x = input.getSample (0, i), y = fullMono.getSample (0, i);
        ASSERT_EQ (halfOut.getSample (0, i), x + (y - x) * 0.5f) << "sample " << i;
    }
}

// Zero, negative, NaN and infinite rates go both through prepare and straight into sampleRate. The
// audio must stay finite, amountStep must stay a positive finite number, and glideUp must stay
// finite.
TEST (CutFilters, InvalidRatesNeverReachTheDesign)
{
    for (double fs : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        auto filters = preparedFilters (fs, true, 130.0f, true, 6500.0f);
        filters.sampleRate = fs; // even a rate written behind the filters' back
        auto buffer = testsupport::toBuffer ({ testsupport::whiteNoise (2000, 3), testsupport::whiteNoise (2000, 4) });
        run (filters, 1.0f, buffer, 500);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2000; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << fs;

        EXPECT_TRUE (std::isfinite (filters.amountStep) && filters.amountStep > 0.0f) << fs;
        EXPECT_TRUE (std::isfinite (filters.glideUp)) << fs;
    }
}

// The counter covers processing, a frequency change that starts a glide, a partial amount and
// reset; none of these may allocate.
TEST (CutFilters, DoesNotAllocate)
{
    auto filters = preparedFilters (48000.0, true, 130.0f, true, 6500.0f);
    juce::AudioBuffer<float> buffer (2, 2048);
    buffer.clear();

    testsupport::AllocationCounter counter;
    run (filters, 1.0f, buffer, 512);
    filters.lowCutHz = 300.0f;
    run (filters, 0.5f, buffer, 512);
    filters.reset();
    EXPECT_EQ (counter.count(), 0);
}
