/*
 * Checks the wet stages that lab::Chain exposes as shimmer, swell, cutFilters, loudness and
 * kWeighting, through prepare, process and reset. A local run helper feeds a buffer through the
 * chain in fixed-length views with denormals flushed. stereoNoise builds two-channel white noise
 * from the shared test-signal helpers, using adjacent seeds. Tests read the stage fields directly
 * after prepare, processing and reset, and compare outputs of chains that differ in a single
 * target.
 */
#include <Chain.h>

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    // Denormals stay flushed for the whole run; the blocks are fixed-length views over the buffer,
    // with a shorter last block.
    void run (lab::Chain& chain, juce::AudioBuffer<float>& buffer, int blockLength)
    {
        juce::ScopedNoDenormals noDenormals;

        for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
        {
            const int n = std::min (blockLength, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            chain.process (view);
        }
    }

    juce::AudioBuffer<float> stereoNoise (int n, uint32_t seed, float amplitude = 0.5f)
    {
        // The channels use seeds seed and seed + 1, so their noise differs.
        return testsupport::toBuffer ({ testsupport::whiteNoise (n, seed, amplitude), testsupport::whiteNoise (n, seed + 1, amplitude) });
    }
}

TEST (ChainWetStages, PrepareSetsUpTheShimmerStageSwellAndCutFilters)
{
    struct Case { double rate; int loop; int period; };

    // In each case the swell period is a tenth of a second of samples: 4410, 4800 and 9600.
    for (const auto& c : { Case { 44100.0, 265963, 4410 }, Case { 48000.0, 289480, 4800 }, Case { 96000.0, 578920, 9600 } })
    {
        lab::Chain chain;
        chain.prepare (c.rate, 256, 2, lab::ChainConfig {});
        EXPECT_EQ (chain.shimmer.loopLength, c.loop) << c.rate;
        EXPECT_TRUE (chain.shimmer.fastPathApplies()) << c.rate;
        EXPECT_EQ (chain.swell.swellPeriod, c.period);
        EXPECT_EQ (chain.shimmerDry.getNumChannels(), 2);
        EXPECT_EQ (chain.shimmerDry.getNumSamples(), 256);
        EXPECT_EQ (chain.loudness.size(), 256u);
        // The cut filter amount ramps over 20 ms, so at 48 kHz the step is 1/960.
        EXPECT_FLOAT_EQ (chain.cutFilters.amountStep, 1.0f / (0.02f * (float) c.rate));
        EXPECT_GT (chain.kWeighting.coefficient, 0.0f);
    }

    lab::ChainConfig slow;
    // Turning shimmerFast off must disable the fast path.
    slow.shimmerFast = false;
    lab::Chain chain;
    chain.prepare (48000.0, 256, 2, slow);
    EXPECT_FALSE (chain.shimmer.fastPathApplies());
}

TEST (ChainWetStages, ResetRestartsTheSwellAndTheShimmerStage)
{
    lab::Chain chain;
    chain.shimmerTarget = 1.0f;
    chain.prepare (48000.0, 512, 2, lab::ChainConfig {});
    // A snapshot of the swell as prepare leaves it, used below as the state reset must restore.
    const auto swellAfterReset = chain.swell;

    auto noise = stereoNoise (48000, 3);
    run (chain, noise, 512);
    EXPECT_TRUE (chain.shimmerActive);
    // One second of noise advances the swell's random state, so reset has something to undo.
    EXPECT_NE (chain.swell.swellRng, swellAfterReset.swellRng);

    chain.reset();
    EXPECT_FALSE (chain.shimmerActive);
    EXPECT_EQ (chain.kWeighting.meanSquare, 0.0);
    EXPECT_EQ (chain.shimmer.writePos, 0);
    EXPECT_EQ (chain.swell.swellRng, swellAfterReset.swellRng);
    EXPECT_EQ (chain.swell.swellCurrent, swellAfterReset.swellCurrent);
    EXPECT_EQ (chain.swell.swellCounter, 0);
}

// The same input through the same chain with pulsation 1 and with pulsation 0: the ratio of
// the outputs is the swell gain, a straight line within each swell period, between
// (1 - 0.7) x norm and norm.
TEST (ChainWetStages, PulsationScalesTheWetSignalByAPiecewiseLinearGain)
{
    const auto input = stereoNoise (5 * 48000, 11);
    juce::AudioBuffer<float> outputs[2];

    // Two chains with pulsation 0 and 1 get the same input and blocking; ten 480-sample blocks
    // fill one swell period.
    for (int p = 0; p < 2; ++p)
    {
        lab::Chain chain;
        chain.pulsationTarget = (float) p;
        chain.prepare (48000.0, 480, 2, lab::ChainConfig {});
        outputs[p] = input;
        run (chain, outputs[p], 480);
    }

    const double norm = 1.0 / std::sqrt (0.35 * 0.35 * 0.2353 + 0.65 * 0.65);
    const int period = 4800;
    int checkedPeriods = 0;

    for (int start = 0; start + period <= input.getNumSamples(); start += period)
    {
        std::vector<std::pair<int, double>> ratios;

        // Samples where the pulsation-0 output is small are skipped, so the ratio does not blow up
        // on a near-zero denominator.
        for (int i = start; i < start + period; ++i)
            if (std::abs (outputs[0].getSample (0, i)) > 0.05f)
                ratios.push_back ({ i - start, outputs[1].getSample (0, i) / (double) outputs[0].getSample (0, i) });

        // Periods with fewer than 100 usable samples are skipped, and at least 20 of the 50
        // periods must be checked.
        if (ratios.size() < 100)
            continue;

        ++checkedPeriods;
        const auto [x0, y0] = ratios.front();
        const auto [x1, y1] = ratios.back();

        for (const auto& [x, y] : ratios)
        {
            ASSERT_GE (y, 0.3 * norm - 1e-3);
            ASSERT_LE (y, norm + 1e-3);
            // Linearity is checked against the line through the first and last usable ratios of
            // the period.
            ASSERT_NEAR (y, y0 + (y1 - y0) * (x - x0) / (double) (x1 - x0), 1e-3) << "period at " << start << " offset " << x;
        }
    }

    EXPECT_GE (checkedPeriods, 20);
}

TEST (ChainWetStages, ShimmerRestartsEmptyAfterTheTailGateClosed)
{
    lab::Chain chain;
    chain.shimmerTarget = 1.0f;
    chain.prepare (48000.0, 512, 2, lab::ChainConfig {});

    auto sound = stereoNoise (48000, 5);
    run (chain, sound, 512);
    ASSERT_TRUE (chain.shimmerActive);

    // Seven seconds of silence covers the tail gate's four-second hold and two-second close.
    juce::AudioBuffer<float> silence (2, 7 * 48000);
    silence.clear();
    run (chain, silence, 512);
    EXPECT_FALSE (chain.shimmerActive) << "the tail gate has brought the amount to zero";

    auto again = stereoNoise (512, 6);
    run (chain, again, 512);
    EXPECT_TRUE (chain.shimmerActive);
    // The shimmer stage restarted empty and holds at most the one new block.
    EXPECT_LE (chain.shimmer.fillCount, 512.0);
}

TEST (ChainWetStages, SilenceThroughEveryWetStageStaysSilent)
{
    lab::Chain chain;
    chain.shimmerTarget = 1.0f;
    chain.pulsationTarget = 1.0f;
    chain.cutFilters.lowCutOn = true;
    chain.cutFilters.highCutOn = true;
    chain.prepare (48000.0, 512, 2, lab::ChainConfig {});

    juce::AudioBuffer<float> silence (2, 3 * 48000);
    silence.clear();
    run (chain, silence, 512);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < silence.getNumSamples(); ++i)
            ASSERT_EQ (silence.getSample (c, i), 0.0f);
}

TEST (ChainWetStages, ProcessingWithEveryWetStageDoesNotAllocate)
{
    for (int channels : { 1, 2 })
    {
        lab::Chain chain;
        chain.shimmerTarget = 0.8f;
        chain.pulsationTarget = 1.0f;
        chain.cutFilters.lowCutOn = true;
        chain.cutFilters.highCutOn = true;
        chain.prepare (48000.0, 512, channels, lab::ChainConfig {});

        auto buffer = channels == 2 ? stereoNoise (4096, 9) : testsupport::toBuffer ({ testsupport::whiteNoise (4096, 9) });
        juce::ScopedNoDenormals noDenormals;

        // The allocation count spans parameter changes, reset and a switch to 333-sample blocks.
        testsupport::AllocationCounter counter;
        run (chain, buffer, 512);
        chain.cutFilters.lowCutHz = 300.0f;
        chain.shimmerTarget = 0.0f;
        run (chain, buffer, 512);
        chain.reset();
        run (chain, buffer, 333);
        EXPECT_EQ (counter.count(), 0) << channels << " channels";
    }
}
