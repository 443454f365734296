#include <Chain.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
    lab::ChainConfig builtIn (bool shortMode = false)
    {
        lab::ChainConfig config;
        config.latencyShort = shortMode;
        return config;
    }

    juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, dist (rng));

        return buffer;
    }

    // Runs `input` through the chain in host blocks of the given sizes, cycling through them.
    juce::AudioBuffer<float> runInBlocks (lab::Chain& chain, const juce::AudioBuffer<float>& input,
                                          const std::vector<int>& blockSizes)
    {
        juce::AudioBuffer<float> output (input);
        int start = 0;

        for (size_t k = 0; start < output.getNumSamples(); ++k)
        {
            const int n = std::min (blockSizes[k % blockSizes.size()], output.getNumSamples() - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            chain.process (view);
            start += n;
        }

        return output;
    }

    void expectDelayedCopy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                            int channels, int delay)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                const float expected = i >= delay ? input.getSample (c, i - delay) : 0.0f;
                ASSERT_EQ (output.getSample (c, i), expected) << "channel " << c << ", sample " << i;
            }
    }
}

TEST (Chain, ProcessBeforePrepareLeavesTheBufferUntouched)
{
    lab::Chain chain;
    auto input = noise (2, 300, 1);
    auto buffer = input;
    chain.process (buffer);

    EXPECT_FALSE (chain.isPrepared());
    EXPECT_EQ (chain.latencySamples, 0);
    expectDelayedCopy (input, buffer, 2, 0);
}

struct PrepareRow
{
    double sampleRate;
    bool shortMode;
};

class ChainLatency : public testing::TestWithParam<PrepareRow> {};

TEST_P (ChainLatency, PreparedLatencyEqualsThePlan)
{
    const auto row = GetParam();
    lab::Chain chain;
    chain.prepare (row.sampleRate, 512, 2, builtIn (row.shortMode));

    EXPECT_EQ (chain.latencySamples, lab::chainLatencySamples (row.sampleRate, row.shortMode ? 1 : 0));
    EXPECT_EQ (chain.dryDelayLength, chain.latencySamples);
    EXPECT_EQ (chain.sampleRate, lab::sanitiseSampleRate (row.sampleRate));
}

INSTANTIATE_TEST_SUITE_P (Rates, ChainLatency, testing::Values (
    PrepareRow { 44100.0, false }, PrepareRow { 44100.0, true },
    PrepareRow { 48000.0, false }, PrepareRow { 48000.0, true },
    PrepareRow { 96000.0, false }, PrepareRow { 96000.0, true },
    PrepareRow { 192000.0, false }, PrepareRow { 0.0, false },
    PrepareRow { std::numeric_limits<double>::quiet_NaN(), true }));

TEST (Chain, ChannelCountIsClampedToOneOrTwo)
{
    for (auto [requested, expected] : { std::pair { 0, 1 }, { -3, 1 }, { 1, 1 }, { 2, 2 }, { 8, 2 } })
    {
        lab::Chain chain;
        chain.prepare (48000.0, 64, requested, builtIn());
        EXPECT_EQ (chain.numChannels, expected) << requested;
    }
}

TEST (Chain, PreparedChainDelaysTheInputByItsLatencyInAnyBlocking)
{
    const std::vector<std::vector<int>> blockings { { 1 }, { 31 }, { 512 }, { 4096 }, { 7, 300, 1, 5000 } };

    for (const auto& blocks : blockings)
    {
        lab::Chain chain;
        chain.prepare (48000.0, 512, 2, builtIn (true));
        const auto input = noise (2, 20000, 7);
        const auto output = runInBlocks (chain, input, blocks);
        expectDelayedCopy (input, output, 2, chain.latencySamples);
    }
}

TEST (Chain, BlockLargerThanPreparedIsProcessedInChunks)
{
    lab::Chain chain;
    chain.prepare (48000.0, 100, 2, builtIn (true));
    const auto input = noise (2, 3 * 100 + 5 + 9000, 3);
    const auto output = runInBlocks (chain, input, { 3 * 100 + 5, 9000 });
    expectDelayedCopy (input, output, 2, chain.latencySamples);
}

TEST (Chain, ChannelsBeyondThePreparedOnesComeOutSilent)
{
    lab::Chain chain;
    chain.prepare (48000.0, 256, 2, builtIn());
    auto buffer = noise (3, 256, 5);
    chain.process (buffer);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (2, i), 0.0f);
}

TEST (Chain, NonFiniteInputNeverReachesTheOutput)
{
    lab::Chain chain;
    chain.prepare (48000.0, 64, 1, builtIn (true));
    juce::AudioBuffer<float> buffer (1, chain.latencySamples + 64);
    buffer.clear();
    buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (0, 1, std::numeric_limits<float>::infinity());
    buffer.setSample (0, 2, 0.5f);

    const auto output = runInBlocks (chain, buffer, { 64 });
    EXPECT_EQ (output.getSample (0, chain.latencySamples), 0.0f);
    EXPECT_EQ (output.getSample (0, chain.latencySamples + 1), 0.0f);
    EXPECT_EQ (output.getSample (0, chain.latencySamples + 2), 0.5f);
}

TEST (Chain, ResetClearsTheDelayAndTwiceEqualsOnce)
{
    lab::Chain chain;
    chain.prepare (48000.0, 512, 2, builtIn (true));
    auto warmUp = noise (2, 4000, 11);
    chain.process (warmUp);

    chain.reset();
    const auto input = noise (2, 12000, 12);
    const auto once = runInBlocks (chain, input, { 512 });

    chain.process (warmUp);
    chain.reset();
    chain.reset();
    const auto twice = runInBlocks (chain, input, { 512 });

    expectDelayedCopy (input, once, 2, chain.latencySamples);
    expectDelayedCopy (input, twice, 2, chain.latencySamples);
}

TEST (Chain, PrepareStartsTheSmoothedValuesAtTheTargets)
{
    lab::Chain chain;
    chain.macroTarget = 0.25f;
    chain.mixTarget = 0.75f;
    chain.pulsationTarget = 0.5f;
    chain.shimmerTarget = 1.0f;
    chain.prepare (48000.0, 512, 2, builtIn());

    EXPECT_EQ (chain.macroSmoothed, 0.25f);
    EXPECT_EQ (chain.mixSmoothed, 0.75f);
    EXPECT_EQ (chain.pulsationSmoothed, 0.5f);
    EXPECT_EQ (chain.shimmerSmoothed, 1.0f);
    EXPECT_EQ (chain.lastMacro, -1.0f);
    EXPECT_FLOAT_EQ (chain.smoothingCoeff, 1.0f - std::exp (-1.0f / 960.0f));
    EXPECT_FLOAT_EQ (chain.tailGateStep, 64.0f / 96000.0f);
    EXPECT_EQ (chain.tailHoldSamples, 192000);
}

TEST (Chain, ProcessAllocatesNothing)
{
    lab::Chain chain;
    chain.prepare (48000.0, 512, 2, builtIn());
    auto buffer = noise (2, 4096 + 17, 21);

    const testsupport::AllocationCounter counter;
    chain.process (buffer);
    chain.reset();
    chain.process (buffer);
    EXPECT_EQ (counter.count(), 0);
}

TEST (Chain, FailedAllocationLeavesTheChainUnpreparedAndPassingAudioThrough)
{
    lab::Chain chain;
    chain.prepare (48000.0, 512, 2, builtIn());
    ASSERT_TRUE (chain.isPrepared());

    {
        const testsupport::ScopedAllocationFailure failure (16384);
        EXPECT_THROW (chain.prepare (96000.0, 512, 2, builtIn()), std::bad_alloc);
    }

    EXPECT_FALSE (chain.isPrepared());
    EXPECT_EQ (chain.latencySamples, 0);

    const auto input = noise (2, 1000, 4);
    auto buffer = input;
    chain.process (buffer);
    expectDelayedCopy (input, buffer, 2, 0);

    chain.prepare (96000.0, 512, 2, builtIn());
    EXPECT_EQ (chain.latencySamples, 28672);
}

TEST (Chain, EachChainTakesTheNextInstanceIndex)
{
    lab::Chain first;
    lab::Chain second;
    EXPECT_EQ (second.instanceIndex, first.instanceIndex + 1);
}

struct PhaseRow
{
    int32_t index;
    int first, second;
};

class InstancePhase : public testing::TestWithParam<PhaseRow> {};

TEST_P (InstancePhase, RepeatsEveryFourChainsAndNeverGoesNegative)
{
    const auto row = GetParam();
    EXPECT_EQ (lab::decohPhaseForInstance (row.index, 0), row.first);
    EXPECT_EQ (lab::decohPhaseForInstance (row.index, 2), row.second);
}

INSTANTIATE_TEST_SUITE_P (Table, InstancePhase, testing::Values (
    PhaseRow { 0, 0, 2 }, PhaseRow { 1, 1, 3 }, PhaseRow { 2, 2, 0 }, PhaseRow { 3, 3, 1 },
    PhaseRow { 4, 0, 2 },
    PhaseRow { std::numeric_limits<int32_t>::max(), 3, 1 },
    PhaseRow { std::numeric_limits<int32_t>::min(), 0, 2 },    // the counter after it wraps
    PhaseRow { -1, 3, 1 }));
