/*
 * Drives lab::Chain through prepare, process and reset, and checks its public fields, using JUCE
 * audio buffers and GoogleTest. Most tests prepare a chain with a ChainConfig from builtIn and set
 * targets before or after prepare. They feed seeded noise through runInBlocks, which uses
 * host-sized views of one buffer, and compare the result with the input delayed by latencySamples.
 * Setting the mix target to 0 before prepare leaves only the dry delay line, so exact equality
 * checks can cover blocking, chunking, reset and non-finite input. The block-path tests flush
 * denormals and cover smoothing, the tail gate, the safety clip, the spectrum and presence taps,
 * sleep, and allocation-free processing.
 */
#include <Chain.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
    // A chain whose output is its dry path only: the delay line on its own.
    void closeEffect (lab::Chain& chain) { chain.mixTarget = 0.0f; }

    // Default configuration with only latencyShort changed; the latency test maps true to plan
    // index 1 and false to 0 when it asks chainLatencySamples for the expected value.
    lab::ChainConfig builtIn (bool shortMode = false)
    {
        lab::ChainConfig config;
        config.latencyShort = shortMode;
        return config;
    }

    // Every channel gets uniform values in [-1, 1) from a Mersenne Twister seeded with seed, so
    // the same seed gives the same buffer and reference comparisons repeat exactly.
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
        // The chain processes a copy in place; each view aliases a slice of the copy's channels,
        // so the chain writes straight into the returned buffer.
        juce::AudioBuffer<float> output (input);
        int start = 0;

        // k walks the size list cyclically, and the last block is cut to what remains. Example:
        // 20000 samples with {7, 300, 1, 5000} run three full cycles to 15924, then 7, 300 and 1,
        // and the final 5000 shrinks to 3768.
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
                // Before delay samples have passed, the expected output is exact zero; ASSERT_EQ
                // stops at the first mismatch rather than reporting every sample.
                const float expected = i >= delay ? input.getSample (c, i - delay) : 0.0f;
                ASSERT_EQ (output.getSample (c, i), expected) << "channel " << c << ", sample " << i;
            }
    }
}

// An unprepared chain must pass audio through unchanged, reporting a latency of 0.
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

    // The latency must match the plan for this rate, with short mode selecting plan 1. The dry
    // delay is exactly that long, so the dry and wet paths line up.
    EXPECT_EQ (chain.latencySamples, lab::chainLatencySamples (row.sampleRate, row.shortMode ? 1 : 0));
    EXPECT_EQ (chain.dryDelayLength, chain.latencySamples);
    // The rows with 0 and NaN rates check that prepare stores the sanitised rate, not the raw one.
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
    // Requests of zero or fewer channels give one, and requests above two give two.
    for (auto [requested, expected] : { std::pair { 0, 1 }, { -3, 1 }, { 1, 1 }, { 2, 2 }, { 8, 2 } })
    {
        lab::Chain chain;
        chain.prepare (48000.0, 64, requested, builtIn());
        EXPECT_EQ (chain.numChannels, expected) << requested;
    }
}

TEST (Chain, PreparedChainDelaysTheInputByItsLatencyInAnyBlocking)
{
    // The blockings cover single samples, an odd size, the prepared size, a block eight times
    // larger, and a mixed cycle containing both a 1 and a 5000.
    const std::vector<std::vector<int>> blockings { { 1 }, { 31 }, { 512 }, { 4096 }, { 7, 300, 1, 5000 } };

    for (const auto& blocks : blockings)
    {
        lab::Chain chain;
        // The mix target is set before prepare, so the smoothed mix starts at 0 and the wet path
        // adds nothing from the first sample.
        closeEffect (chain);
        chain.prepare (48000.0, 512, 2, builtIn (true));
        const auto input = noise (2, 20000, 7);
        const auto output = runInBlocks (chain, input, blocks);
        expectDelayedCopy (input, output, 2, chain.latencySamples);
    }
}

TEST (Chain, BlockLargerThanPreparedIsProcessedInChunks)
{
    lab::Chain chain;
    closeEffect (chain);
    chain.prepare (48000.0, 100, 2, builtIn (true));
    // The first host block of 305 samples is three prepared blocks plus 5, so it splits into
    // chunks with a short remainder; 9000 is ninety of them.
    const auto input = noise (2, 3 * 100 + 5 + 9000, 3);
    const auto output = runInBlocks (chain, input, { 3 * 100 + 5, 9000 });
    expectDelayedCopy (input, output, 2, chain.latencySamples);
}

TEST (Chain, ChannelsBeyondThePreparedOnesComeOutSilent)
{
    lab::Chain chain;
    chain.prepare (48000.0, 256, 2, builtIn());
    // Three channels go into a chain prepared for two, and the third is expected to come out
    // zeroed, not passed through.
    auto buffer = noise (3, 256, 5);
    chain.process (buffer);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (2, i), 0.0f);
}

TEST (Chain, NonFiniteInputNeverReachesTheOutput)
{
    lab::Chain chain;
    closeEffect (chain);
    chain.prepare (48000.0, 64, 1, builtIn (true));
    // One channel, just long enough for the first three input samples to come out after the
    // latency.
    juce::AudioBuffer<float> buffer (1, chain.latencySamples + 64);
    buffer.clear();
    buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (0, 1, std::numeric_limits<float>::infinity());
    buffer.setSample (0, 2, 0.5f);

    const auto output = runInBlocks (chain, buffer, { 64 });
    // NaN and infinity come out as 0, while the finite 0.5 right after them passes exactly.
    EXPECT_EQ (output.getSample (0, chain.latencySamples), 0.0f);
    EXPECT_EQ (output.getSample (0, chain.latencySamples + 1), 0.0f);
    EXPECT_EQ (output.getSample (0, chain.latencySamples + 2), 0.5f);
}

TEST (Chain, ResetClearsTheDelayAndTwiceEqualsOnce)
{
    lab::Chain chain;
    closeEffect (chain);
    chain.prepare (48000.0, 512, 2, builtIn (true));
    // The warm-up fills the delay line with noise, so reset has something to clear.
    auto warmUp = noise (2, 4000, 11);
    chain.process (warmUp);

    chain.reset();
    const auto input = noise (2, 12000, 12);
    const auto once = runInBlocks (chain, input, { 512 });

    // The second run fills the line again and then resets twice; the second reset must not change
    // what the first one left.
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
    // Targets are set before prepare, and prepare copies each into its smoothed value, so nothing
    // glides at the start.
    chain.macroTarget = 0.25f;
    chain.mixTarget = 0.75f;
    chain.pulsationTarget = 0.5f;
    chain.shimmerTarget = 1.0f;
    chain.prepare (48000.0, 512, 2, builtIn());

    EXPECT_EQ (chain.macroSmoothed, 0.25f);
    EXPECT_EQ (chain.mixSmoothed, 0.75f);
    EXPECT_EQ (chain.pulsationSmoothed, 0.5f);
    EXPECT_EQ (chain.shimmerSmoothed, 1.0f);
    EXPECT_EQ (chain.lastMacro, 0.25f);    // prepare applies the macro whatever came before
    // A one-pole coefficient for a 20 ms time constant at 48 kHz: 0.02 × 48000 = 960 samples.
    EXPECT_FLOAT_EQ (chain.smoothingCoeff, 1.0f - std::exp (-1.0f / 960.0f));
    // The tail gate falls over two seconds, in steps taken every 64 samples, after a four-second
    // hold, which is 192000 samples at 48 kHz.
    EXPECT_FLOAT_EQ (chain.tailGateStep, 64.0f / 96000.0f);
    EXPECT_EQ (chain.tailHoldSamples, 192000);
}

TEST (Chain, ProcessAllocatesNothing)
{
    lab::Chain chain;
    chain.prepare (48000.0, 512, 2, builtIn());
    // 4113 samples is eight prepared blocks plus 17, so the chunked path and its remainder run as
    // well.
    auto buffer = noise (2, 4096 + 17, 21);

    // Allocations are counted until the counter goes out of scope, so the reset in between is
    // counted too.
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
        // Allocations fail inside this scope, so re-preparing at a new rate must let
        // std::bad_alloc escape from prepare.
        const testsupport::ScopedAllocationFailure failure (16384);
        EXPECT_THROW (chain.prepare (96000.0, 512, 2, builtIn()), std::bad_alloc);
    }

    // After the failed prepare, the chain reports itself unprepared with zero latency and passes
    // audio through unchanged.
    EXPECT_FALSE (chain.isPrepared());
    EXPECT_EQ (chain.latencySamples, 0);

    const auto input = noise (2, 1000, 4);
    auto buffer = input;
    chain.process (buffer);
    expectDelayedCopy (input, buffer, 2, 0);

    // Once allocation works again, preparing at 96 kHz succeeds and gives that rate's latency.
    chain.prepare (96000.0, 512, 2, builtIn());
    EXPECT_EQ (chain.latencySamples, 28672);
}

TEST (Chain, EachChainTakesTheNextInstanceIndex)
{
    lab::Chain first;
    lab::Chain second;
    // Each constructed chain takes the next value of a shared counter, so two chains made in a row
    // differ by one.
    EXPECT_EQ (second.instanceIndex, first.instanceIndex + 1);
}

struct PhaseRow
{
    // A 32-bit index, so the rows can reach both ends of the counter's range.
    int32_t index;
    int first, second;
};

class InstancePhase : public testing::TestWithParam<PhaseRow> {};

TEST_P (InstancePhase, RepeatsEveryFourChainsAndNeverGoesNegative)
{
    const auto row = GetParam();
    // The table expects (index + offset) mod 4, taken as non-negative: INT32_MAX gives 3,
    // INT32_MIN gives 0 and -1 gives 3.
    EXPECT_EQ (lab::decohPhaseForInstance (row.index, 0), row.first);
    EXPECT_EQ (lab::decohPhaseForInstance (row.index, 2), row.second);
}

INSTANTIATE_TEST_SUITE_P (Table, InstancePhase, testing::Values (
    PhaseRow { 0, 0, 2 }, PhaseRow { 1, 1, 3 }, PhaseRow { 2, 2, 0 }, PhaseRow { 3, 3, 1 },
    PhaseRow { 4, 0, 2 },
    PhaseRow { std::numeric_limits<int32_t>::max(), 3, 1 },
    PhaseRow { std::numeric_limits<int32_t>::min(), 0, 2 },    // the counter after it wraps
    PhaseRow { -1, 3, 1 }));

// ---------------------------------------------------------------------------------------------
// Block path

namespace
{
    // Holds targets long enough for the 20 ms smoothers to land exactly on them.
    constexpr int settleSamples = 4 * 48000;

    // Runs silent 512-sample blocks until at least samples have passed; a count that is not a
    // multiple of 512 rounds up by one block.
    void settle (lab::Chain& chain, int samples = settleSamples)
    {
        juce::AudioBuffer<float> silence (2, 512);

        for (int done = 0; done < samples; done += 512)
        {
            silence.clear();
            chain.process (silence);
        }
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;

        return true;
    }

    // Both the shape and every sample must match bit for bit, so any drift between replays or
    // blockings shows up.
    void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << ", sample " << i;
    }
}

struct SmoothingRow
{
    float from, to;
};

class SmoothingUnderFlushedDenormals : public testing::TestWithParam<SmoothingRow> {};

TEST_P (SmoothingUnderFlushedDenormals, LandsExactlyOnTheTarget)
{
    // Flush-to-zero is on, so tiny steps near the target become zero; the smoother must still
    // reach the target instead of stalling short of it.
    const juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    // 64 times the per-sample coefficient of the 20 ms smoother at 48 kHz, which is 64 × (1 −
    // exp(−1/960)).
    const float k = 64.0f * (1.0f - std::exp (-1.0f / (0.02f * 48000.0f)));

    float value = row.from;
    int steps = 0;

    // The 100000-step cap turns a stall into a test failure instead of an endless loop.
    while (value != row.to && steps < 100000)
    {
        value = lab::Chain::smoothTowards (value, row.to, k);
        ++steps;
    }

    EXPECT_EQ (value, row.to) << "stuck at " << value;
    EXPECT_LT (steps, 100000);
}

// The rows include a start of 1e-37, near the denormal range, and a final gap of 0.0001.
INSTANTIATE_TEST_SUITE_P (Table, SmoothingUnderFlushedDenormals, testing::Values (
    SmoothingRow { 0.5f, 0.0f }, SmoothingRow { 1.0f, 0.0f }, SmoothingRow { 0.0f, 1.0f },
    SmoothingRow { 1.0e-37f, 0.0f }, SmoothingRow { 0.3f, 0.7f }, SmoothingRow { 0.9999f, 1.0f }));

struct DryRow
{
    double sampleRate;
    bool shortMode;
    bool macroToZero;    // otherwise the mix goes to zero
};

class ChainFadesToDry : public testing::TestWithParam<DryRow> {};

// Starts with the effect fully open, then moves one target to 0 as the processor does: the
// smoothed value has to reach exactly 0 under flushed denormals for the output to be the
// delayed input bit for bit.
TEST_P (ChainFadesToDry, OutputIsTheInputDelayedByTheLatency)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    lab::Chain chain;
    chain.macroTarget = 0.7f;
    chain.mixTarget = 1.0f;
    // The effect starts fully open, and one target drops to 0 only after prepare, so its smoother
    // has to travel all the way.
    chain.prepare (row.sampleRate, 512, 2, builtIn (row.shortMode));

    if (row.macroToZero)
        chain.macroTarget = 0.0f;
    else
        chain.mixTarget = 0.0f;

    // Four seconds at the row's rate, far longer than the 20 ms smoother needs.
    settle (chain, static_cast<int> (4 * row.sampleRate));
    EXPECT_EQ (row.macroToZero ? chain.macroSmoothed : chain.mixSmoothed, 0.0f);

    // Nothing of the open effect may linger: compare from the first sample of new input.
    chain.reset();
    // The input is long enough for 5000 samples to come out after the latency.
    const auto input = noise (2, chain.latencySamples + 5000, 17);
    const auto output = runInBlocks (chain, input, { 512 });
    expectDelayedCopy (input, output, 2, chain.latencySamples);
}

INSTANTIATE_TEST_SUITE_P (RatesAndModes, ChainFadesToDry, testing::Values (
    DryRow { 44100.0, false, true }, DryRow { 44100.0, true, true },
    DryRow { 48000.0, false, true }, DryRow { 48000.0, true, true },
    DryRow { 96000.0, false, true }, DryRow { 96000.0, true, true },
    DryRow { 44100.0, false, false }, DryRow { 48000.0, true, false },
    DryRow { 96000.0, false, false }, DryRow { 96000.0, true, false }));

TEST (ChainBlock, OpenEffectDiffersFromDryUntilTheMacroCloses)
{
    // Guards the test above: with the effect open the output is not the delayed input, so the
    // equality there comes from the gate and not from an idle path.
    const juce::ScopedNoDenormals noDenormals;
    lab::Chain chain;
    chain.macroTarget = 0.5f;
    chain.prepare (48000.0, 512, 2, builtIn (true));

    const auto input = noise (2, chain.latencySamples + 4096, 5);
    const auto output = runInBlocks (chain, input, { 512 });
    int differing = 0;

    // Counts samples after the latency that differ from the delayed input, then any non-zero
    // sample inside the latency; one difference is enough to pass.
    for (int i = chain.latencySamples; i < input.getNumSamples(); ++i)
        differing += output.getSample (0, i) != input.getSample (0, i - chain.latencySamples) ? 1 : 0;

    for (int i = 0; i < std::min (chain.latencySamples, input.getNumSamples()); ++i)
        differing += output.getSample (0, i) != 0.0f ? 1 : 0;

    EXPECT_GT (differing, 0);
}

TEST (ChainBlock, SilenceGivesExactSilence)
{
    const juce::ScopedNoDenormals noDenormals;
    lab::Chain chain;
    chain.prepare (48000.0, 512, 2, builtIn());
    juce::AudioBuffer<float> buffer (2, 30000);
    buffer.clear();
    // 30000 silent samples through the default effect must give a magnitude of exactly 0 on both
    // channels, not merely a small one.
    const auto output = runInBlocks (chain, buffer, { 512 });

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (output.getMagnitude (c, 0, output.getNumSamples()), 0.0f);
}

TEST (ChainBlock, ResetReplaysBitIdentically)
{
    const juce::ScopedNoDenormals noDenormals;
    lab::Chain chain;
    chain.macroTarget = 0.6f;
    chain.mixTarget = 0.8f;
    chain.prepare (48000.0, 512, 2, builtIn (true));

    const auto input = noise (2, 20000, 23);
    // Reset after a run must return the chain to the state prepare left, so the same input replays
    // bit for bit.
    const auto first = runInBlocks (chain, input, { 512 });
    chain.reset();
    const auto second = runInBlocks (chain, input, { 512 });
    expectIdentical (first, second);
}

TEST (ChainBlock, AnyBlockingGivesIdenticalOutput)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto input = noise (2, 30000, 29);
    std::vector<juce::AudioBuffer<float>> outputs;

    // Block sizes run from 1 up to eight times the prepared 512; each chain is fresh, so only the
    // host blocking differs.
    for (int blockSize : { 1, 13, 64, 1000, 4096 })
    {
        lab::Chain chain;
        chain.macroTarget = 0.4f;
        chain.mixTarget = 0.6f;
        chain.prepare (48000.0, 512, 2, builtIn (true));
        outputs.push_back (runInBlocks (chain, input, { blockSize }));
    }

    for (size_t k = 1; k < outputs.size(); ++k)
        expectIdentical (outputs[0], outputs[k]);
}

struct NonFiniteRow
{
    float macro, mix;
    bool safetyClip;
};

class ChainNonFinite : public testing::TestWithParam<NonFiniteRow> {};

TEST_P (ChainNonFinite, NeverReachesTheOutput)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    lab::Chain chain;
    chain.macroTarget = row.macro;
    chain.mixTarget = row.mix;
    chain.standaloneSafetyClip = row.safetyClip;
    chain.prepare (48000.0, 512, 2, builtIn (true));

    auto input = noise (2, chain.latencySamples + 4000, 31);
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max() };

    // Forty specials, 211 samples apart, alternate between the channels and cycle through NaN,
    // +inf, −inf and the largest float.
    for (int k = 0; k < 40; ++k)
        input.setSample (k % 2, 37 + k * 211, specials[k % 4]);

    const auto output = runInBlocks (chain, input, { 512 });
    EXPECT_TRUE (allFinite (output));
}

INSTANTIATE_TEST_SUITE_P (Settings, ChainNonFinite, testing::Values (
    NonFiniteRow { 0.0f, 1.0f, false }, NonFiniteRow { 0.5f, 1.0f, false }, NonFiniteRow { 0.5f, 0.5f, false },
    NonFiniteRow { 1.0f, 0.0f, false }, NonFiniteRow { 0.5f, 0.5f, true }, NonFiniteRow { 0.0f, 1.0f, true }));

TEST (ChainBlock, ThirdChannelIsSilencedWithTheEffectOpen)
{
    lab::Chain chain;
    chain.macroTarget = 0.5f;
    chain.prepare (48000.0, 256, 2, builtIn());
    // The same third-channel rule as before, now with the macro open so the wet stages run.
    auto buffer = noise (3, 1000, 6);
    const auto output = runInBlocks (chain, buffer, { 256 });
    EXPECT_EQ (output.getMagnitude (2, 0, 1000), 0.0f);
}

struct ClipRow
{
    float in, out, tolerance;
};

class SafetyClip : public testing::TestWithParam<ClipRow> {};

TEST_P (SafetyClip, BendsMagnitudesAboveTheKnee)
{
    const auto row = GetParam();
    // Each value must also stay within magnitude 1. The rows at 0.9 and −0.5 must pass unchanged,
    // and huge inputs, including the largest float, settle at ±1.
    EXPECT_NEAR (lab::Chain::safetyClip (row.in), row.out, row.tolerance);
    EXPECT_LE (std::abs (lab::Chain::safetyClip (row.in)), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Table, SafetyClip, testing::Values (
    ClipRow { 2.0f, 1.0f, 1.0e-6f }, ClipRow { -2.0f, -1.0f, 1.0e-6f }, ClipRow { 0.95f, 0.9462117f, 1.0e-6f },
    ClipRow { 0.9f, 0.9f, 0.0f }, ClipRow { -0.5f, -0.5f, 0.0f }, ClipRow { 1.0e30f, 1.0f, 1.0e-6f },
    ClipRow { std::numeric_limits<float>::max(), 1.0f, 1.0e-6f }));

TEST (ChainBlock, SafetyClipAppliesOnlyWhenAsked)
{
    for (bool clip : { false, true })
    {
        lab::Chain chain;
        chain.mixTarget = 0.0f;
        chain.standaloneSafetyClip = clip;
        chain.prepare (48000.0, 512, 1, builtIn (true));

        // A single 2.0 at index 3 goes through the dry path only and comes out after the latency,
        // clipped to 1 or left at 2.
        juce::AudioBuffer<float> buffer (1, chain.latencySamples + 10);
        buffer.clear();
        buffer.setSample (0, 3, 2.0f);
        const auto output = runInBlocks (chain, buffer, { 512 });
        EXPECT_NEAR (output.getSample (0, chain.latencySamples + 3), clip ? 1.0f : 2.0f, 1.0e-6f) << clip;
    }
}

TEST (ChainBlock, TailGateHoldsFourSecondsThenClosesOverTwo)
{
    const juce::ScopedNoDenormals noDenormals;
    lab::Chain chain;
    chain.prepare (48000.0, 64, 1, builtIn());

    juce::AudioBuffer<float> block (1, 64);
    block.clear();
    // One impulse at the end of the first block; every later block is silent, so silent counts the
    // samples since the impulse.
    block.setSample (0, 63, 1.0f);
    chain.process (block);

    int64_t firstDrop = -1, closed = -1;
    float previous = chain.tailGate;

    // The seven-second bound ends the loop even if the gate never closes.
    for (int64_t silent = 64; silent <= 7 * 48000 && closed < 0; silent += 64)
    {
        block.clear();
        chain.process (block);
        const float gate = chain.tailGate;

        // The gate must never rise during silence.
        ASSERT_LE (gate, previous);
        if (gate < 1.0f && firstDrop < 0) firstDrop = silent;
        if (gate == 0.0f) closed = silent;
        previous = gate;
    }

    // The gate only moves at its 64-sample steps: the first step after 4 s of silence, then
    // 64 / (2 fs) per step, so about 1500 steps.
    EXPECT_GT (firstDrop, 4 * 48000);
    EXPECT_LE (firstDrop, 4 * 48000 + 64);
    // Closing takes two seconds, with a tolerance of three steps.
    EXPECT_NEAR (static_cast<double> (closed - firstDrop), 2.0 * 48000.0, 3 * 64.0);

    // Sound reopens it at once.
    block.setSample (0, 10, 0.25f);
    // block still holds zeros from the last iteration, so this block carries only the 0.25 sample.
    chain.process (block);
    EXPECT_EQ (chain.tailGate, 1.0f);
}

TEST (ChainBlock, SpectrumTapCarriesTheChannelMeanAndItsEndPosition)
{
    const juce::ScopedNoDenormals noDenormals;
    lab::SpectrumTap tap;
    tap.active = true;
    // The position counts samples, not ring cells; starting 768 short of 2^32 (ring index
    // 32000) makes the first block cross both the ring's end and the counter's.
    const std::uint32_t startPos = 0xFFFFFD00u;
    tap.writePos = startPos;

    // With the macro at 0 the mask and decoherence nodes are dry: the wet signal at the tap is
    // the input delayed by exactly their latencies.
    lab::Chain chain;
    chain.macroTarget = 0.0f;
    chain.spectrumTap = &tap;
    chain.prepare (48000.0, 512, 2, builtIn (true));
    const int delay = chain.hpss.getLatencySamples() + chain.tonal.getLatencySamples()
                    + chain.decoh.getLatencySamples() + chain.decoh2.getLatencySamples();

    const auto input = noise (2, delay + 3000, 41);
    int start = 0;
    std::uint32_t expectedPos = startPos;

    // The first block is exactly delay long, so all of its tap samples are expected to be 0; the
    // later sizes are odd and include a single sample.
    for (int n : { delay, 700, 1, 1299, 1000 })
    {
        juce::AudioBuffer<float> block (2, n);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, n);

        chain.process (block);

        // Only the last 32768 samples of a block can still be in the ring; earlier ones would have
        // been overwritten.
        for (int i = std::max (0, n - 32768); i < n; ++i)
        {
            const int t = start + i - delay;
            const float expected = t < 0 ? 0.0f : (input.getSample (0, t) + input.getSample (1, t)) * 0.5f;
            // The cell is the sample position masked to the ring size, so the wrap of the 32-bit
            // counter carries straight over.
            ASSERT_EQ (tap.samples[static_cast<size_t> ((expectedPos + i) & 32767)].load(), expected) << start + i;
        }

        expectedPos += static_cast<std::uint32_t> (n);
        start += n;
        // writePos advances by exactly the block length, wrapping modulo 2^32.
        EXPECT_EQ (tap.writePos.load(), expectedPos);
    }

    // An inactive tap must leave the position unchanged while the chain keeps processing.
    tap.active = false;
    juce::AudioBuffer<float> more (2, 100);
    more.clear();
    chain.process (more);
    EXPECT_EQ (tap.writePos.load(), expectedPos);
}

TEST (ChainBlock, SpectrumTapTakesTheWetSignalBeforeTheCutFiltersAndTheMix)
{
    // With the macro up, shimmer and swell at work, both cut filters on and the mix below 1,
    // the tap must carry what a chain with the cut filters off and the mix at 1 puts out: the
    // wet signal after the swell. The dry/wet sum of the mix costs one rounding step.
    const juce::ScopedNoDenormals noDenormals;
    // Both chains get the same settings except for the mix and the cut filters, so any difference
    // at the tap comes from where the tap sits.
    const auto configure = [] (lab::Chain& chain, bool cutsAndMix) {
        chain.macroTarget = 0.8f;
        chain.pulsationTarget = 1.0f;
        chain.shimmerTarget = 0.6f;
        chain.mixTarget = cutsAndMix ? 0.4f : 1.0f;
        chain.cutFilters.lowCutOn = chain.cutFilters.highCutOn = cutsAndMix;
        chain.cutFilters.lowCutHz = 400.0f;
        chain.cutFilters.highCutHz = 1500.0f;
        chain.prepare (48000.0, 512, 2, builtIn (true));
    };

    lab::SpectrumTap tap;
    tap.active = true;
    lab::Chain tapped, wetOnly;
    tapped.spectrumTap = &tap;
    configure (tapped, true);
    configure (wetOnly, false);

    // Three seconds, 144000 samples, so the ring's 32768 cells are filled several times over.
    const auto input = noise (2, 48000 * 3, 43);
    const auto output = runInBlocks (tapped, input, { 512, 333, 1000 });
    const auto wet = runInBlocks (wetOnly, input, { 512, 333, 1000 });

    // The position counts every sample written; the last 32768 are all still in the ring.
    const int total = input.getNumSamples();
    ASSERT_EQ (tap.writePos.load(), static_cast<std::uint32_t> (total));
    double wetEnergy = 0.0, outputDifference = 0.0;

    // Compares only the last 32768 samples, the ones the ring still holds.
    for (int i = total - 32768; i < total; ++i)
    {
        const float expected = (wet.getSample (0, i) + wet.getSample (1, i)) * 0.5f;
        const float sample = tap.samples[static_cast<size_t> (i & 32767)].load();
        // The 1e-6 tolerance allows for the one rounding step described above.
        ASSERT_NEAR (sample, expected, 1.0e-6f) << i;

        const float mean = (output.getSample (0, i) + output.getSample (1, i)) * 0.5f;
        wetEnergy += double (expected) * expected;
        outputDifference += double (mean - sample) * (mean - sample);
    }

    // The setting separates the tap from the output it would carry further down the path.
    EXPECT_GT (wetEnergy, 1.0);
    // The tap must differ from the output's channel mean by more than a tenth of the wet energy; a
    // tap placed after the cuts and the mix would fail this.
    EXPECT_GT (outputDifference, 0.1 * wetEnergy);
}

TEST (ChainBlock, PresenceTapReadsAcrossTheRingStart)
{
    // With a staggered configuration the shimmer gate looks back by the spread. A chunk that
    // starts just after the dry ring has wrapped reads positions before the ring's start.
    const juce::ScopedNoDenormals noDenormals;
    auto config = builtIn();
    config.hpssSpread = 128;

    lab::Chain chain;
    chain.prepare (48000.0, 128, 1, config);
    const int latency = chain.latencySamples;
    // The dry ring is as long as the latency, so exactly latency samples in 128-sample chunks
    // leave the write position back at 0.
    ASSERT_EQ (latency % 128, 0);

    juce::AudioBuffer<float> input (1, latency + 128);
    input.clear();
    input.setSample (0, latency - 28, 1.0f);    // seen at index 100 of the chunk starting at `latency`

    // The first pass covers only the first latency samples, so the second pass starts right at the
    // wrap.
    runInBlocks (chain, juce::AudioBuffer<float> (input.getArrayOfWritePointers(), 1, 0, latency), { 128 });
    EXPECT_EQ (chain.dryWritePos, 0);
    // The impulse has not yet reached the presence detector, so it is still counting silence.
    EXPECT_GT (chain.shimmerPresence.silentSamples, 128);

    runInBlocks (chain, juce::AudioBuffer<float> (input.getArrayOfWritePointers(), 1, latency, 128), { 128 });
    // Sound seen at index 100 leaves 27 silent samples, indices 101 to 127, and it opens the gate.
    EXPECT_EQ (chain.shimmerPresence.silentSamples, 127 - 100);
    EXPECT_EQ (chain.shimmerPresence.gate, 1.0f);
}

TEST (ChainBlock, SleepsAfterLongSilenceAndWakesOnSound)
{
    const juce::ScopedNoDenormals noDenormals;
    auto config = builtIn (true);
    config.sleepWhenSilent = true;

    lab::Chain chain;
    chain.macroTarget = 0.5f;
    chain.prepare (48000.0, 4096, 2, config);
    // With sleepWhenSilent set, the chain is expected to start out asleep after prepare.
    EXPECT_TRUE (chain.sleeping);

    auto sound = noise (3, 4096, 2);
    chain.process (sound);
    EXPECT_FALSE (chain.sleeping);
    // The third channel is zeroed even on the block that wakes the chain.
    EXPECT_EQ (sound.getMagnitude (2, 0, 4096), 0.0f);

    // Allows the threshold plus eight blocks of margin; the loop stops once the chain sleeps or
    // the bound is passed.
    const int64_t silentNeeded = chain.sleepThreshold + 8 * 4096;
    juce::AudioBuffer<float> silence (2, 4096);
    int64_t processed = 0;

    while (! chain.sleeping && processed <= silentNeeded + 4096)
    {
        silence.clear();
        chain.process (silence);
        processed += 4096;
    }

    EXPECT_TRUE (chain.sleeping);
    EXPECT_GT (processed, chain.sleepThreshold);

    // Asleep: the dry ring is not advanced, and sound wakes it within the same chunk.
    const auto parked = chain.dryWritePos;
    silence.clear();
    chain.process (silence);
    EXPECT_EQ (chain.dryWritePos, parked);

    auto wake = noise (2, 512, 3);
    chain.process (wake);
    EXPECT_FALSE (chain.sleeping);
    EXPECT_NE (chain.dryWritePos, parked);
}

TEST (ChainBlock, ProcessAllocatesNothingWithEveryPathActive)
{
    const juce::ScopedNoDenormals noDenormals;
    lab::SpectrumTap tap;
    tap.active = true;
    auto config = builtIn();
    config.hpssSpread = 256;
    config.sleepWhenSilent = true;

    lab::Chain chain;
    chain.spectrumTap = &tap;
    chain.standaloneSafetyClip = true;
    chain.prepare (48000.0, 512, 2, config);
    // Three channels and a length that is not a multiple of 512 add the silenced-channel and
    // chunk-remainder paths.
    auto buffer = noise (3, 4096 + 17, 21);

    const testsupport::AllocationCounter counter;
    // The targets change inside the counted span, so the smoothing and crossfade work for the new
    // values is counted too.
    chain.macroTarget = 0.9f;
    chain.crossfadeTarget = 0.15f;
    chain.departFull = true;
    chain.process (buffer);
    chain.mixTarget = 0.2f;
    chain.process (buffer);
    chain.reset();
    chain.process (buffer);
    EXPECT_EQ (counter.count(), 0);
}
