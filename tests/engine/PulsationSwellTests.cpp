/*
 * Tests lab::PulsationSwell, a gain modulator driven by a seeded xorshift generator. prepare sets
 * swellPeriod from the sample rate; reset reseeds and draws 600 values; nextSwellValue produces
 * the next value; apply scales samples from a given first index by a gain that the tests expect to
 * move linearly within each period. The tests read the object's state fields directly and replay
 * the generator independently to compare values exactly. They also check bounds, behaviour at zero
 * depth, independence from chunk size, samples before the first index, and that no allocation is
 * counted.
 */
#include <PulsationSwell.h>

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    // Returns the swell by value; later tests copy whole objects to compare states.
    lab::PulsationSwell preparedSwell (double fs = 48000.0)
    {
        lab::PulsationSwell swell;
        swell.prepare (fs);
        swell.reset();
        return swell;
    }

    // The gain the swell applies to each sample of a constant 1, in chunks of the given length.
    std::vector<float> gains (lab::PulsationSwell& swell, float depth, int n, int chunk)
    {
        // With every sample set to 1, the output equals the gain applied to that sample.
        juce::AudioBuffer<float> ones (1, n);
        for (int i = 0; i < n; ++i)
            ones.setSample (0, i, 1.0f);

        juce::dsp::AudioBlock<float> block (ones);
        // The last chunk may be shorter: 30000 samples in chunks of 97 make 309 full chunks and a
        // final one of 27. apply takes depth, block, channel count, length and first index.
        for (int start = 0; start < n; start += chunk)
        {
            const int len = std::min (chunk, n - start);
            swell.apply (depth, block.getSubBlock ((size_t) start, (size_t) len), 1, len, 0);
        }

        return { ones.getReadPointer (0), ones.getReadPointer (0) + n };
    }
}

TEST (PulsationSwell, PeriodIsATenthOfASecond)
{
    struct Case { double fs; int period; };
    // The period is a tenth of the rate in samples: 48000 gives 4800. The table expects at least
    // one sample at 5 Hz, and 4800 for a rate of zero or NaN.
    for (auto c : { Case { 48000.0, 4800 }, Case { 44100.0, 4410 }, Case { 22050.0, 2205 }, Case { 5.0, 1 },
                    Case { 0.0, 4800 }, Case { std::nan (""), 4800 } })
    {
        lab::PulsationSwell swell;
        swell.prepare (c.fs);
        EXPECT_EQ (swell.swellPeriod, c.period) << c.fs;
    }
}

TEST (PulsationSwell, ResetStartsFromTheSeedAndSettlesSixHundredValues)
{
    auto swell = preparedSwell();

    uint32_t x = 625341585u;
    // Reset draws 600 values of twelve xorshift steps each, so the generator should end 7200 steps
    // past the seed.
    for (int i = 0; i < 600 * 12; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }

    EXPECT_EQ (swell.swellRng, x);
    EXPECT_EQ (swell.swellCounter, 0);
    EXPECT_NE (swell.swellCurrent, 0.0f);

    // A second reset, after the generator has moved on, lands on the same state.
    const auto first = swell;
    gains (swell, 0.7f, 100000, 512);
    swell.reset();
    EXPECT_EQ (swell.swellRng, first.swellRng);
    EXPECT_EQ (swell.swellPrev, first.swellPrev);
    EXPECT_EQ (swell.swellCurrent, first.swellCurrent);
    EXPECT_EQ (std::memcmp (swell.swellFilterState, first.swellFilterState, sizeof (first.swellFilterState)), 0);
}

// The generator written out independently from its constants: seed, twelve uniforms per value, the
// low-pass / high-pass / low-pass / high-pass cascade and the tanh scaling.
TEST (PulsationSwell, ValuesFollowTheGeneratorDefinition)
{
    uint32_t x = 625341585u;
    double state[4][2] {};
    const double lp[5] = { 0.000346041338, 0.000692082675, 0.000346041338, -1.958584247792, 0.960501583796 };
    const double hp[5] = { 1.0, -2.0, 1.0, -1.986866735947, 0.987069383436 };
    const double* sections[4] = { lp, hp, lp, hp };

    // Each value sums twelve uniforms in [-0.5, 0.5), built from the top 24 bits of the state. The
    // sum has mean zero and variance 12 × 1/12 = 1. It then passes through four biquad sections in
    // transposed direct form II, each keeping two state words, before the tanh scaling.
    const auto next = [&]
    {
        double r = 0.0;
        for (int i = 0; i < 12; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            r += (x >> 8) / 16777216.0 - 0.5;
        }

        for (int s = 0; s < 4; ++s)
        {
            const double* k = sections[s];
            const double y = k[0] * r + state[s][0];
            state[s][0] = k[1] * r - k[3] * y + state[s][1];
            state[s][1] = k[2] * r - k[4] * y;
            r = y;
        }

        return (float) std::tanh (r / 0.1005917 / 1.6);
    };

    std::vector<float> expected;
    // Values 0 to 599 are the ones reset draws, so swellPrev must match value 598 and swellCurrent
    // value 599. The next ten calls must produce values 600 to 609.
    for (int i = 0; i < 610; ++i)
        expected.push_back (next());

    auto swell = preparedSwell();
    EXPECT_EQ (swell.swellPrev, expected[598]);
    EXPECT_EQ (swell.swellCurrent, expected[599]);

    for (int i = 600; i < 610; ++i)
    {
        swell.nextSwellValue();
        EXPECT_EQ (swell.swellCurrent, expected[(size_t) i]) << "value " << i;
    }
}

// The tanh keeps every value inside (-1, 1). Over 200000 values, the mean square must fall within
// 20% of 0.2353.
TEST (PulsationSwell, ValuesAreBoundedWithTheExpectedMeanSquare)
{
    auto swell = preparedSwell();
    double sumSquares = 0.0;
    const int count = 200000;

    for (int i = 0; i < count; ++i)
    {
        swell.nextSwellValue();
        ASSERT_LT (std::abs (swell.swellCurrent), 1.0f);
        sumSquares += (double) swell.swellCurrent * swell.swellCurrent;
    }

    EXPECT_NEAR (sumSquares / count, 0.2353, 0.2353 * 0.2);
}

TEST (PulsationSwell, ZeroDepthLeavesAudioButAdvancesTheGenerator)
{
    auto swell = preparedSwell();
    const auto before = swell.swellRng;
    const auto noise = testsupport::whiteNoise (10000, 3);
    auto buffer = testsupport::toBuffer ({ noise });

    juce::dsp::AudioBlock<float> block (buffer);
    swell.apply (0.0f, block, 1, 10000, 0);

    // With zero depth the audio must match bit for bit, yet the generator still moves on. 10000
    // samples are two full 4800-sample periods plus 400, so the counter ends at 400.
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), noise.data(), sizeof (float) * noise.size()), 0);
    EXPECT_NE (swell.swellRng, before);
    EXPECT_EQ (swell.swellCounter, 10000 % 4800);
}

TEST (PulsationSwell, GainIsPiecewiseLinearWithinItsBounds)
{
    auto swell = preparedSwell();
    const float depth = 0.7f;
    const int period = swell.swellPeriod;
    // A chunk of 333 does not divide the 4800-sample period, so chunk edges fall mid-period.
    const auto g = gains (swell, depth, 40 * period, 333);

    // 1 / sqrt(0.1225 × 0.2353 + 0.4225) = 1 / sqrt(0.4513) ≈ 1.4885. With depth 0.7 the gain must
    // therefore stay within [0.3 × 1.4885, 1.4885] ≈ [0.4466, 1.4885].
    const float norm = 1.0f / std::sqrt (0.35f * 0.35f * 0.2353f + 0.65f * 0.65f);
    EXPECT_NEAR (norm, 1.4885f, 1e-4f);

    int periodsThatMove = 0;

    for (int p = 0; p < 40; ++p)
    {
        const int start = p * period;
        // Each sample must lie within 2e-6 of the straight line from the period's first sample to
        // its last.
        const double slope = ((double) g[(size_t) (start + period - 1)] - g[(size_t) start]) / (period - 1);

        for (int j = 0; j < period; ++j)
        {
            const float v = g[(size_t) (start + j)];
            ASSERT_GE (v, (1.0f - depth) * norm - 1e-6f);
            ASSERT_LE (v, norm + 1e-6f);
            ASSERT_NEAR (v, g[(size_t) start] + slope * j, 2e-6) << "period " << p << " sample " << j;
        }

        // At least 35 of the 40 periods must change by more than 1e-5 across the period.
        if (std::abs (g[(size_t) start + period - 1] - g[(size_t) start]) > 1e-5f)
            ++periodsThatMove;
    }

    EXPECT_GE (periodsThatMove, 35) << "within each period the gain moves steadily, not in a staircase";
}

TEST (PulsationSwell, ChunkingDoesNotChangeTheSwell)
{
    auto a = preparedSwell(), b = preparedSwell();
    const auto whole = gains (a, 0.5f, 30000, 30000);
    const auto pieces = gains (b, 0.5f, 30000, 97);
    EXPECT_EQ (std::memcmp (whole.data(), pieces.data(), sizeof (float) * whole.size()), 0);
}

TEST (PulsationSwell, SamplesBeforeTheFirstIndexAreLeftAlone)
{
    auto swell = preparedSwell();
    juce::AudioBuffer<float> buffer (2, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            buffer.setSample (c, i, 1.0f);

    // Starting at index 400 processes 600 samples per channel. Both channels must receive the same
    // gain, and the counter ends at 600, not 1000.
    swell.apply (0.7f, juce::dsp::AudioBlock<float> (buffer), 2, 1000, 400);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 1.0f);
        EXPECT_NE (buffer.getSample (c, 999), 1.0f);
        EXPECT_EQ (buffer.getSample (0, 999), buffer.getSample (1, 999));
    }

    EXPECT_EQ (swell.swellCounter, 600);
}

TEST (PulsationSwell, DoesNotAllocate)
{
    auto swell = preparedSwell();
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::dsp::AudioBlock<float> block (buffer);

    // No allocation may be counted while apply and reset run.
    testsupport::AllocationCounter counter;
    swell.apply (0.7f, block, 2, 512, 0);
    swell.reset();
    EXPECT_EQ (counter.count(), 0);
}
