/*
 * Tests lab::DecohNode and the lab::decohnoise generator functions it uses. A node is configured
 * by string-keyed setParam calls and then prepare with a rate, a block size of 512 and a channel
 * count; the helpers feed it per-channel Signals in blocks whose sizes cycle through a list, and
 * most checks compare outputs bit for bit. The tests pin latency from partition and spread, show
 * that structural settings wait for prepare, and check the level of the noise response, replay
 * across fresh nodes, reset and seeds, and the exact seeding, jump and envelope functions. Further
 * cases cover clamping of bad settings, block-size independence, dry delay, eco silence, channel
 * handling, failed prepare, allocation, crossfade weights, and second-level agreement with the
 * single level.
 */
#include <DecohNode.h>
#include <DecohNoise.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    using Signal = std::vector<std::vector<float>>; // [channel][sample]

    // A zeroed Signal of the given channels by samples.
    Signal silence (int channels, int samples)
    {
        return Signal (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (samples), 0.0f));
    }

    // Uniform noise in [-level, level) from one mt19937 seeded with `seed`. Channels are filled
    // one after another from the same generator, so they differ from each other but each seed
    // replays exactly.
    Signal whiteNoise (int channels, int samples, unsigned seed, float level = 1.0f)
    {
        auto s = silence (channels, samples);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-level, level);

        for (auto& ch : s)
            for (auto& x : ch)
                x = dist (rng);

        return s;
    }

    // Settings for a node: rate, channel count and parameters, which are applied in list order.
    // The defaults are mono at 48 kHz.
    struct Settings
    {
        double sampleRate = 48000.0;
        int channels = 1;
        std::vector<std::pair<const char*, float>> params;
    };

    // Parameters go in before prepare, since structural ones such as part and spread only take
    // effect at prepare.
    void prepareNode (lab::DecohNode& node, const Settings& settings)
    {
        for (const auto& [name, value] : settings.params)
            node.setParam (name, value);

        node.prepare ({ settings.sampleRate, 512, static_cast<juce::uint32> (settings.channels) });
    }

    // Runs the signal through the node in blocks whose sizes cycle through `blockSizes`.
    Signal run (lab::DecohNode& node, Signal signal, const std::vector<int>& blockSizes = { 512 })
    {
        // The signal is a copy, so the caller's input is untouched. It is processed in place and
        // returned.
        const int total = static_cast<int> (signal[0].size());
        std::vector<float*> pointers;

        for (auto& ch : signal)
            pointers.push_back (ch.data());

        int start = 0;

        // Block sizes repeat cyclically and the last block is cut to what remains: {300, 1, 777}
        // over 20000 samples gives 300, 1, 777, 300, ... .
        for (size_t k = 0; start < total; ++k)
        {
            const int n = std::min (blockSizes[k % blockSizes.size()], total - start);
            // The block spans every channel of the signal, offset by `start` into each channel's
            // pointer.
            juce::dsp::AudioBlock<float> block (pointers.data(), pointers.size(), static_cast<size_t> (start), static_cast<size_t> (n));
            node.process (block);
            start += n;
        }

        return signal;
    }

    // A new node per call, so the output depends only on the settings, the input and the block
    // sizes.
    Signal runFresh (const Settings& settings, const Signal& input, const std::vector<int>& blockSizes = { 512 })
    {
        lab::DecohNode node;
        prepareNode (node, settings);
        return run (node, input, blockSizes);
    }

    // Sum of squares from sample `from` to the end, accumulated in double.
    double energy (const std::vector<float>& x, size_t from = 0)
    {
        double e = 0.0;

        for (auto it = x.begin() + (long) from; it != x.end(); ++it)
            e += static_cast<double> (*it) * *it;

        return e;
    }

    // Exact float equality. The ASSERTs return from this helper at the first mismatch and report
    // its channel and sample.
    void expectIdentical (const Signal& a, const Signal& b)
    {
        ASSERT_EQ (a.size(), b.size());

        for (size_t c = 0; c < a.size(); ++c)
            for (size_t i = 0; i < a[c].size(); ++i)
                ASSERT_EQ (a[c][i], b[c][i]) << "channel " << c << ", sample " << i;
    }
}

//==============================================================================
TEST (DecohNode, LatencyBeforePrepareIsTheDefaultPartition)
{
    // Before prepare the latency is 512, the default partition size.
    lab::DecohNode node;
    EXPECT_EQ (node.getLatencySamples(), 512);
    EXPECT_STREQ (node.id(), "decoh");
}

struct LatencyCase
{
    float part, spread;
    int expectedPartition, expectedLatency;
};

class DecohLatency : public testing::TestWithParam<LatencyCase> {};

// The rows show part rounded to the nearest power of two on a log scale: 181 gives 128 and 182
// gives 256, around 128·√2 ≈ 181.02; likewise 1449 and 2897 just pass 1024·√2 and 2048·√2. The
// result is capped at 16384. Spread adds to the latency in steps of 64, rounded down (100 and
// 127.9 give 64), and a negative value gives 0. At part 512 the spread tops out at 448, a latency
// of 960. A NaN part or an infinite spread acts as if unset, while 1e30 clamps.
TEST_P (DecohLatency, PartitionAndSpreadAreBoundedAtPrepare)
{
    const auto c = GetParam();
    lab::DecohNode node;
    node.setParam ("part", c.part);
    node.setParam ("spread", c.spread);
    node.prepare ({ 48000.0, 512, 2 });

    EXPECT_EQ (node.getPartitionSize(), c.expectedPartition);
    EXPECT_EQ (node.getLatencySamples(), c.expectedLatency);
}

INSTANTIATE_TEST_SUITE_P (Table, DecohLatency, testing::Values (
    LatencyCase { 100.0f, 0.0f, 128, 128 },
    LatencyCase { 181.0f, 0.0f, 128, 128 },
    LatencyCase { 182.0f, 0.0f, 256, 256 },
    LatencyCase { 1449.0f, 0.0f, 2048, 2048 },
    LatencyCase { 2897.0f, 0.0f, 4096, 4096 },
    LatencyCase { 20000.0f, 0.0f, 16384, 16384 },
    LatencyCase { 512.0f, 100.0f, 512, 576 },
    LatencyCase { 512.0f, -10.0f, 512, 512 },
    LatencyCase { 512.0f, 1000.0f, 512, 960 },
    LatencyCase { 2048.0f, 64.0f, 2048, 2112 },
    LatencyCase { 2048.0f, 127.9f, 2048, 2112 },
    LatencyCase { std::numeric_limits<float>::quiet_NaN(), 0.0f, 512, 512 },
    LatencyCase { 512.0f, std::numeric_limits<float>::infinity(), 512, 512 },
    LatencyCase { 512.0f, 1.0e30f, 512, 960 }));

// After a reset, the new part and spread leave both the latency and the output unchanged until
// prepare runs again, which then reports 2048 + 256.
TEST (DecohNode, StructuralSettingsWaitForTheNextPrepare)
{
    const Settings settings { 48000.0, 1, { { "part", 512.0f } } };
    const auto input = whiteNoise (1, 20000, 5);

    lab::DecohNode node;
    prepareNode (node, settings);
    const auto before = run (node, input);

    node.reset();
    node.setParam ("part", 2048.0f);
    node.setParam ("spread", 256.0f);
    EXPECT_EQ (node.getLatencySamples(), 512);
    expectIdentical (run (node, input), before);

    node.prepare ({ 48000.0, 512, 1 });
    EXPECT_EQ (node.getLatencySamples(), 2048 + 256);
}

//==============================================================================
TEST (DecohNode, UnitImpulseKeepsItsEnergy)
{
    // 268800 samples is the 5.6 s response at 48 kHz. Adding a partition before it and four after
    // lets the whole response of the impulse land in the output, whose total energy must be 1
    // within 0.04.
    const Settings settings { 48000.0, 1, { { "part", 2048.0f }, { "t", 5.6f }, { "mix", 1.0f } } };
    auto input = silence (1, 2048 + 268800 + 4 * 2048);
    input[0][1000] = 1.0f;

    const auto out = runFresh (settings, input);
    EXPECT_NEAR (energy (out[0]), 1.0, 0.04);
}

TEST (DecohNode, WhiteNoiseKeepsItsLevel)
{
    const Settings settings { 48000.0, 1, { { "part", 2048.0f }, { "t", 5.6f } } };
    const int total = 48000 * 14;
    const auto input = whiteNoise (1, total, 11, 0.5f);
    const auto out = runFresh (settings, input);

    // Measured once the 5.6 s response has filled.
    const size_t from = 48000 * 7;
    const double inRms = std::sqrt (energy (input[0], from) / double (total - (int) from));
    const double outRms = std::sqrt (energy (out[0], from) / double (total - (int) from));
    EXPECT_NEAR (20.0 * std::log10 (outRms / inRms), 0.0, 0.5);
}

// With depart on, an impulse at sample 0 must produce output only in [P, 2P), one partition after
// a latency of one partition, with energy close to 1.
TEST (DecohNode, DepartStartsWithAOnePartitionResponseAtFullLevel)
{
    const int P = 2048;
    const Settings settings { 48000.0, 1, { { "part", float (P) }, { "depart", 1.0f } } };

    auto input = silence (1, 8 * P);
    input[0][0] = 1.0f;
    const auto out = runFresh (settings, input);

    // One partition of response after the latency of one partition, nothing elsewhere.
    // (Outside it only transform rounding is left.)
    for (int i = 0; i < 8 * P; ++i)
        if (i < P || i >= 2 * P)
            ASSERT_LT (std::abs (out[0][(size_t) i]), 1.0e-7f) << "sample " << i;

    EXPECT_NEAR (energy (out[0]), 1.0, 0.12);
}

//==============================================================================
TEST (DecohNode, FreshNodesAndResetReplayBitIdentically)
{
    // Two nodes prepared alike must agree, and a reset must return a node to exactly its freshly
    // prepared behaviour.
    const Settings settings { 48000.0, 2, { { "part", 512.0f }, { "t", 1.0f }, { "hop", 0.25f } } };
    const auto input = whiteNoise (2, 48000 * 2, 3);

    lab::DecohNode a, b;
    prepareNode (a, settings);
    prepareNode (b, settings);
    const auto outA = run (a, input);
    expectIdentical (run (b, input), outA);

    a.reset();
    expectIdentical (run (a, input), outA);
}

// The reference sets no seed, yet seeds 1.0 and 1.9 both reproduce it; seeds are truncated, and
// the default behaves as 1.
TEST (DecohNode, SeedChangesTheOutputOnlyWhenItChanges)
{
    const Settings settings { 48000.0, 1, { { "part", 512.0f }, { "t", 0.5f }, { "hop", 0.25f } } };
    const auto input = whiteNoise (1, 48000, 9);
    const auto reference = runFresh (settings, input);

    lab::DecohNode same;
    prepareNode (same, settings);
    same.setParam ("seed", 1.0f);
    same.setParam ("seed", 1.9f); // truncates to the same seed
    expectIdentical (run (same, input), reference);

    lab::DecohNode other;
    prepareNode (other, settings);
    other.setParam ("seed", 2.0f);
    // A different seed must change the output, and after a reset the node must replay what a node
    // prepared with that seed plays.
    EXPECT_NE (run (other, input)[0], reference[0]);

    // After a reset the node replays what a node prepared with that seed plays.
    auto withSeed2 = settings;
    withSeed2.params.push_back ({ "seed", 2.0f });
    other.reset();
    expectIdentical (run (other, input), runFresh (withSeed2, input));
}

TEST (DecohNode, SeedingIsModulo2To32ForEverySeed)
{
    // The expected seed state is computed in 64-bit arithmetic and reduced to [0, 2^32). For seed
    // 1, channel 0: 7919 - 1640519182 = -1640511263, plus 2^32 gives 2654456033. The extreme int
    // seeds, times 7919, still fit in int64.
    const auto expected = [] (int64_t seed, int64_t channel) {
        const int64_t v = seed * 7919 - channel * 1640531527LL - 1640519182LL;
        return static_cast<uint32_t> (((v % 4294967296LL) + 4294967296LL) % 4294967296LL);
    };

    for (int seed : { 1, 2, 9999, -7, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() })
        for (int channel : { 0, 1, 7 })
            EXPECT_EQ (lab::decohnoise::seedState (seed, channel), expected (seed, channel)) << seed << " " << channel;

    // The right-hand side is unsigned, so its subtraction wraps modulo 2^32 by definition.
    static_assert (lab::decohnoise::seedState (1, 1) == static_cast<uint32_t> (7919u - 1640519182u - 1640531527u),
                   "seeding must be exact at compile time, which rules out signed overflow");
}

TEST (DecohNode, AJumpLandsWhereThatManyStepsLand)
{
    // jumpOf(steps) applied to a state must land exactly where `steps` calls to next land. Zero
    // steps must be the identity; 268800 is the length of a 5.6 s response at 48 kHz; 0x80000000
    // tests a state with only the top bit set.
    for (uint32_t start : { 1u, lab::decohnoise::seedState (1, 0), lab::decohnoise::seedState (2, 1), 0x80000000u })
        for (uint64_t steps : { 0ull, 1ull, 2ull, 31ull, 1000ull, 268800ull })
        {
            uint32_t stepped = start;

            for (uint64_t i = 0; i < steps; ++i)
                lab::decohnoise::next (stepped);

            EXPECT_EQ (lab::decohnoise::apply (lab::decohnoise::jumpOf (steps), start), stepped) << start << " " << steps;
        }
}

TEST (DecohNode, NoiseStaysBelowOneWithTheVarianceOfUniformNoise)
{
    // Over 2^20 draws, every value must lie in [-1, 1 - 2^-23]. The mean must be near 0 and the
    // mean square near 1/3, the variance of uniform noise on [-1, 1).
    uint32_t state = lab::decohnoise::seedState (1, 0);
    double sum = 0.0, sumSquares = 0.0;
    const int count = 1 << 20;

    for (int i = 0; i < count; ++i)
    {
        const float x = lab::decohnoise::next (state);
        ASSERT_GE (x, -1.0f);
        ASSERT_LE (x, 1.0f - std::ldexp (1.0f, -23));
        sum += x;
        sumSquares += double (x) * x;
    }

    EXPECT_NEAR (sum / count, 0.0, 0.005);
    EXPECT_NEAR (sumSquares / count, 1.0 / 3.0, 0.005);
}

TEST (DecohNode, SharedEnvelopeWeightsGiveTheEnvelopeBitForBit)
{
    // Partitions inside the rise, across its end, across the response's end and past it, with
    // negative samples (a weight of 0 must still give +0 past the end).
    struct Partition { int position, count, length; float rise; };

    // With rise 0.3 the rise of a 268800-sample response ends at 80640, so the partition at 80384
    // straddles it by 256 samples either side. The one at 268544 straddles the response's end, and
    // the one at 268800 lies wholly past it.
    for (const auto p : { Partition { 0, 512, 268800, 0.3f }, Partition { 80384, 512, 268800, 0.3f },
                          Partition { 268544, 512, 268800, 0.3f }, Partition { 268800, 512, 268800, 0.3f },
                          Partition { 1024, 2048, 3000, 0.98f }, Partition { 0, 2048, 100, 0.02f } })
    {
        uint32_t state = lab::decohnoise::seedState (3, 0);
        std::vector<float> samples (static_cast<size_t> (p.count));
        // The same seeded noise is enveloped in two ways: applyEnvelope directly, and
        // envelopeWeights followed by applyWeights. The memcmp demands identical bytes, signs of
        // zero included.
        lab::decohnoise::fill (state, samples.data(), 0, p.count, p.count);

        auto expected = samples;
        lab::decohnoise::applyEnvelope (expected.data(), p.position, p.count, p.length, p.rise, 0.01f);

        std::vector<float> weights (static_cast<size_t> (p.count));
        lab::decohnoise::envelopeWeights (weights.data(), p.position, p.count, p.length, p.rise);
        lab::decohnoise::applyWeights (samples.data(), weights.data(), p.position, p.count, p.length, 0.01f);

        EXPECT_EQ (std::memcmp (samples.data(), expected.data(), samples.size() * sizeof (float)), 0) << p.position;
    }
}

TEST (DecohNode, NonFiniteIntegerSettingsAreIgnoredAndHugeOnesClamped)
{
    // Setting NaN or ±infinity on integer settings, and NaN on continuous ones, followed by
    // prepare, must leave the output identical to a node that never saw them.
    const Settings settings { 48000.0, 1, { { "part", 512.0f }, { "t", 0.5f }, { "hop", 0.25f } } };
    const auto input = whiteNoise (1, 30000, 4);
    const auto reference = runFresh (settings, input);

    lab::DecohNode node;
    prepareNode (node, settings);
    const float inf = std::numeric_limits<float>::infinity();

    for (const char* name : { "seed", "off", "spread", "part2", "phase2", "shift2", "part" })
        for (float x : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
            node.setParam (name, x);

    for (const char* name : { "t", "rise", "hop", "mix", "xf", "eco", "depart" })
        node.setParam (name, std::numeric_limits<float>::quiet_NaN());

    node.prepare ({ 48000.0, 512, 1 });
    expectIdentical (run (node, input), reference);

    // A seed of 1e20 must clamp to INT_MAX and sound the same as a seed of exactly INT_MAX.
    lab::DecohNode huge, largest;
    prepareNode (huge, settings);
    prepareNode (largest, settings);
    huge.setParam ("seed", 1.0e20f);
    largest.setParam ("seed", float (std::numeric_limits<int>::max()));
    expectIdentical (run (huge, input), run (largest, input));
}

struct InfiniteCase
{
    const char* name;
    float value, bound;
};

class DecohInfiniteSetting : public testing::TestWithParam<InfiniteCase> {};

// Each setting is changed after prepare, so these are settings that apply without a new prepare.
// The ASSERT_NE makes sure the bound differs audibly from the fixture, so the identity check
// really shows the infinite value clamped to it.
TEST_P (DecohInfiniteSetting, ClampsToTheBoundOnItsSide)
{
    const auto c = GetParam();
    const Settings settings { 48000.0, 1, { { "part", 512.0f }, { "t", 0.5f }, { "rise", 0.3f }, { "hop", 0.25f },
                                            { "mix", 0.7f }, { "xf", 0.5f } } };
    const auto input = whiteNoise (1, 30000, 4);

    const auto withValue = [&] (float x) {
        lab::DecohNode node;
        prepareNode (node, settings);
        node.setParam (c.name, x);
        return run (node, input);
    };

    const auto atBound = withValue (c.bound);
    ASSERT_NE (atBound, runFresh (settings, input)) << "the bound must be audible in this fixture";
    expectIdentical (withValue (c.value), atBound);
}

// Shared by the table rows below.
constexpr float infinity = std::numeric_limits<float>::infinity();

// Bounds in the table: t 0.2 to 5.6, rise 0.02 to 0.98, hop 0.1 to 2, mix 0 to 1, xf 0.02 to 1,
// and depart at most 1.
INSTANTIATE_TEST_SUITE_P (Table, DecohInfiniteSetting, testing::Values (
    InfiniteCase { "t", infinity, 5.6f }, InfiniteCase { "t", -infinity, 0.2f },
    InfiniteCase { "rise", infinity, 0.98f }, InfiniteCase { "rise", -infinity, 0.02f },
    InfiniteCase { "hop", infinity, 2.0f }, InfiniteCase { "hop", -infinity, 0.1f },
    InfiniteCase { "mix", infinity, 1.0f }, InfiniteCase { "mix", -infinity, 0.0f },
    InfiniteCase { "xf", infinity, 1.0f }, InfiniteCase { "xf", -infinity, 0.02f },
    InfiniteCase { "depart", infinity, 1.0f }));

//==============================================================================
struct DryCase
{
    float spread;
    bool eco;
    int channels;
};

class DecohDry : public testing::TestWithParam<DryCase> {};

// At mix 0 the output must be exactly the input delayed by the latency, zeros before it, with odd
// block sizes (300, 1, 777) cutting across partitions. With spread 448 at part 512 the latency is
// 960.
TEST_P (DecohDry, MixZeroIsTheInputDelayedByTheLatency)
{
    const auto c = GetParam();
    const Settings settings { 48000.0, c.channels,
                              { { "part", 512.0f }, { "mix", 0.0f }, { "spread", c.spread }, { "eco", c.eco ? 1.0f : 0.0f } } };
    const auto input = whiteNoise (c.channels, 20000, 8);

    lab::DecohNode node;
    prepareNode (node, settings);
    const int latency = node.getLatencySamples();
    const auto out = run (node, input, { 300, 1, 777 });

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ (out[(size_t) ch][(size_t) i], i >= latency ? input[(size_t) ch][(size_t) (i - latency)] : 0.0f)
                << "channel " << ch << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Table, DecohDry, testing::Values (
    DryCase { 0.0f, true, 1 }, DryCase { 0.0f, false, 2 }, DryCase { 128.0f, true, 2 }, DryCase { 448.0f, false, 1 }));

// part2 defaults to 0, which leaves the second level off (it needs at least twice the 256
// partition).
struct BlockCase
{
    float spread, xf, depart, off, part2 = 0.0f;
};

class DecohBlocks : public testing::TestWithParam<BlockCase> {};

// The reference runs the whole second as one 48000-sample block. Sizes of 1, 7, 64, 3000 and 200
// random sizes from 1 to 1500 must all reproduce it bit for bit.
TEST_P (DecohBlocks, OutputDoesNotDependOnTheBlockSizes)
{
    const auto c = GetParam();
    const Settings settings { 48000.0, 2,
                              { { "part", 256.0f }, { "t", 0.4f }, { "hop", 0.3f }, { "spread", c.spread },
                                { "xf", c.xf }, { "depart", c.depart }, { "off", c.off }, { "part2", c.part2 },
                                { "phase2", 1.0f }, { "shift2", 40.0f } } };
    auto input = whiteNoise (2, 48000, 21);

    for (int i = 15000; i < 30000; ++i) // a silence long enough for depart to restart
        input[0][(size_t) i] = input[1][(size_t) i] = 0.0f;

    const auto reference = runFresh (settings, input, { 48000 });

    std::mt19937 rng (2);
    std::vector<int> randomSizes;

    for (int i = 0; i < 200; ++i)
        randomSizes.push_back (std::uniform_int_distribution<int> (1, 1500) (rng));

    // The random sizes cycle, so the 48000 samples are covered by repeating that list.
    for (const auto& sizes : std::vector<std::vector<int>> { { 1 }, { 7 }, { 64 }, { 3000 }, randomSizes })
        expectIdentical (runFresh (settings, input, sizes), reference);
}

INSTANTIATE_TEST_SUITE_P (Table, DecohBlocks, testing::Values (
    BlockCase { 0.0f, 1.0f, 0.0f, 0.0f }, BlockCase { 64.0f, 0.15f, 1.0f, 100.0f }, BlockCase { 128.0f, 1.0f, 0.0f, 30.0f },
    BlockCase { 0.0f, 0.02f, 1.0f, 255.0f }, BlockCase { 0.0f, 1.0f, 0.0f, 0.0f, 1024.0f },
    BlockCase { 64.0f, 0.15f, 1.0f, 77.0f, 1024.0f }));

// Two silent gaps, from 8000 to 2 s and from 3 s to the end. Eco on and off must sound identical,
// and with eco the tail after each stop must be exactly zero.
TEST (DecohNode, EcoGivesTheSameOutputAndExactSilenceAfterTheTail)
{
    auto input = whiteNoise (2, 48000 * 4, 6);

    for (int i = 8000; i < 48000 * 2; ++i)
        input[0][(size_t) i] = input[1][(size_t) i] = 0.0f;

    for (int i = 48000 * 3; i < 48000 * 4; ++i)
        input[0][(size_t) i] = input[1][(size_t) i] = 0.0f;

    for (float spread : { 0.0f, 128.0f })
    {
        const std::vector<std::pair<const char*, float>> common { { "part", 512.0f }, { "t", 0.5f }, { "spread", spread } };
        Settings on { 48000.0, 2, common }, offSettings { 48000.0, 2, common };
        on.params.push_back ({ "eco", 1.0f });
        offSettings.params.push_back ({ "eco", 0.0f });

        const auto withEco = runFresh (on, input);
        expectIdentical (runFresh (offSettings, input), withEco);

        // Sound stops at 8000 and at 3 s: once the latency (at most 640), the 47 partitions of
        // the 0.5 s response and one partition of alignment have passed, the output is exactly 0.
        for (int start : { 8000, 48000 * 3 })
            for (int i = start + 26000; i < start + 40000 && i < 48000 * 4; ++i)
                ASSERT_EQ (withEco[0][(size_t) i], 0.0f) << i;
    }
}

// Spread 64 must give exactly the plain output delayed by 64 samples, even when processed in
// blocks of 100 and 333.
TEST (DecohNode, SpreadIsTheSameOutputDelayedBySpread)
{
    const std::vector<std::pair<const char*, float>> common { { "part", 2048.0f }, { "t", 1.0f }, { "hop", 0.5f }, { "xf", 0.5f } };
    Settings plain { 48000.0, 2, common }, spread { 48000.0, 2, common };
    spread.params.push_back ({ "spread", 64.0f });

    const auto input = whiteNoise (2, 48000 * 3, 12);
    const auto a = runFresh (plain, input);
    const auto b = runFresh (spread, input, { 100, 333 });

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 64; i < a[c].size(); ++i)
            ASSERT_EQ (b[c][i], a[c][i - 64]) << "channel " << c << ", sample " << i;
}

// 300 positions, i·97 mod 30000, alternating channels, receive NaN, +inf or -inf in turn in the
// dirty copy and 0 in the clean copy. The two outputs must match bit for bit.
TEST (DecohNode, NonFiniteInputActsAsZeroAndLoudInputStaysBounded)
{
    const Settings settings { 48000.0, 2, { { "part", 512.0f }, { "t", 0.5f }, { "mix", 0.7f } } };
    auto clean = whiteNoise (2, 30000, 14);
    auto dirty = clean;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (int i = 0; i < 300; ++i)
    {
        const auto pos = (size_t) ((i * 97) % 30000);
        clean[(size_t) (i % 2)][pos] = 0.0f;
        dirty[(size_t) (i % 2)][pos] = bad[i % 3];
    }

    expectIdentical (runFresh (settings, dirty), runFresh (settings, clean));

    // A ±1000 square-valued signal must still give finite output no larger than 8 in magnitude.
    auto loud = whiteNoise (2, 48000, 15);

    for (auto& ch : loud)
        for (auto& x : ch)
            x = x < 0.0f ? -1000.0f : 1000.0f;

    for (const auto& ch : runFresh (settings, loud))
        for (float y : ch)
            ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 8.0f) << y;
}

// For zero, negative, NaN and infinite rates, prepare must still give at least one memory part,
// the default latency of 512 and finite output.
TEST (DecohNode, InvalidSampleRatesStillGiveAWorkingNode)
{
    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        lab::DecohNode node;
        node.prepare ({ rate, 512, 1 });
        EXPECT_GE (node.getMemoryParts(), 1) << rate;
        EXPECT_EQ (node.getLatencySamples(), 512);

        for (const auto& ch : run (node, whiteNoise (1, 5000, 1)))
            for (float y : ch)
                ASSERT_TRUE (std::isfinite (y));
    }
}

TEST (DecohNode, AChannelMissingFromTheBlockIsFedSilence)
{
    // Two channels of sound, then blocks that carry only the first channel for longer than
    // the response, then both again with silence: the second channel must have forgotten its
    // last input block rather than convolving it over and over.
    const Settings settings { 48000.0, 2, { { "part", 512.0f }, { "t", 0.5f }, { "eco", 0.0f } } };
    lab::DecohNode node;
    prepareNode (node, settings);
    // Two channels of noise, then 48000 samples (longer than the 0.5 s response) of blocks
    // carrying only channel 0. With eco off, the final zeros cannot come from muting.
    run (node, whiteNoise (2, 10000, 2));
    run (node, silence (1, 48000));
    const auto out = run (node, silence (2, 10000));

    for (size_t c = 0; c < 2; ++c)
        for (float y : out[c])
            ASSERT_EQ (y, 0.0f) << "channel " << c;
}

// The second level is 1024 samples from part2 1024, and ten channels must still give finite,
// bounded output.
TEST (DecohNode, ManyChannelsOnTheSecondLevelStayWithinTheJobList)
{
    // Ten channels need more second-level jobs per period than the list holds.
    const Settings settings { 48000.0, 10, { { "part", 256.0f }, { "part2", 1024.0f }, { "t", 1.0f } } };
    lab::DecohNode node;
    prepareNode (node, settings);
    EXPECT_EQ (node.getLevel2Size(), 1024);

    for (const auto& ch : run (node, whiteNoise (10, 48000 * 2, 50)))
        for (float y : ch)
            ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 8.0f);
}

// A node prepared for one channel and given three processes only channel 0.
TEST (DecohNode, ExtraBlockChannelsAreLeftUntouched)
{
    lab::DecohNode node;
    prepareNode (node, { 48000.0, 1, { { "mix", 0.5f } } });
    auto input = whiteNoise (3, 4000, 30);
    const auto out = run (node, input);
    EXPECT_EQ (out[1], input[1]);
    EXPECT_EQ (out[2], input[2]);
    EXPECT_NE (out[0], input[0]);
}

// Processing before any prepare must return the block unchanged.
TEST (DecohNode, UnpreparedNodeLeavesTheBlockUnchanged)
{
    lab::DecohNode node;
    const auto input = whiteNoise (2, 3000, 31);
    EXPECT_EQ (run (node, input), input);
}

// part 16384 is requested, but prepare throws bad_alloc under the allocation failure. The node
// must keep its earlier preparation: latency 512 and, after a reset, the reference output.
TEST (DecohNode, FailedPrepareLeavesThePreviousPreparation)
{
    const Settings settings { 48000.0, 2, { { "part", 512.0f }, { "t", 0.5f } } };
    const auto input = whiteNoise (2, 20000, 32);
    const auto reference = runFresh (settings, input);

    lab::DecohNode node;
    prepareNode (node, settings);
    node.setParam ("part", 16384.0f);

    {
        testsupport::ScopedAllocationFailure failure (1 << 20);
        EXPECT_THROW (node.prepare ({ 48000.0, 512, 2 }), std::bad_alloc);
    }

    EXPECT_EQ (node.getLatencySamples(), 512);
    node.reset();
    expectIdentical (run (node, input), reference);
}

//==============================================================================
class DecohNoAllocation : public testing::TestWithParam<std::pair<float, float>> {};

// The counter starts after prepare and after the input is built, so it counts only process,
// setParam and reset. Block sizes 37 + (k·131) mod 900 range from 37 to 936, and the silent second
// from 48000 to 96000 lets depart restart.
TEST_P (DecohNoAllocation, ProcessResetAndSettingsNeverAllocate)
{
    juce::ScopedNoDenormals noDenormals;

    const auto [spread, part2] = GetParam();
    {
        lab::DecohNode node;
        prepareNode (node, { 48000.0, 2, { { "part", 512.0f }, { "spread", spread }, { "part2", part2 }, { "depart", 1.0f } } });
        auto input = whiteNoise (2, 48000 * 3, 40);

        for (int i = 48000; i < 48000 * 2; ++i)
            input[0][(size_t) i] = input[1][(size_t) i] = 0.0f;

        std::vector<float*> pointers { input[0].data(), input[1].data() };
        testsupport::AllocationCounter counter;
        int start = 0;
        int k = 0;

        while (start < 48000 * 3)
        {
            const int n = std::min (37 + (k * 131) % 900, 48000 * 3 - start);
            node.process (juce::dsp::AudioBlock<float> (pointers.data(), 2, (size_t) start, (size_t) n));
            start += n;
            ++k;

            // Every 40 blocks t, xf, seed and mix change; the k % 80 test alternates the values,
            // and mix drops to 0 every 120 blocks.
            if (k % 40 == 0)
            {
                node.setParam ("t", k % 80 == 0 ? 1.0f : 3.0f);
                node.setParam ("xf", k % 80 == 0 ? 0.15f : 1.0f);
                node.setParam ("seed", float (k));
                node.setParam ("mix", k % 120 == 0 ? 0.0f : 1.0f);
            }
        }

        node.reset();
        EXPECT_EQ (counter.count(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (SpreadAndSecondLevel, DecohNoAllocation, testing::Values (
    std::pair { 0.0f, 0.0f }, std::pair { 128.0f, 0.0f }, std::pair { 0.0f, 2048.0f }, std::pair { 192.0f, 4096.0f }));

//==============================================================================
namespace
{
    // The largest crossfade weight jumps seen across period boundaries.
    struct WeightJumps
    {
        float largest = 0.0f;       // over every period boundary
        float largestWaiting = 0.0f; // over boundaries where the rotation was waiting
        // The number of boundaries at which the rotation was waiting.
        int waits = 0;
    };

    // Follows both responses' crossfade weights from one partition period to the next and
    // returns the largest jumps across period boundaries.
    WeightJumps measureWeightJumps (const Settings& settings, const Signal& input)
    {
        lab::DecohNode node;
        prepareNode (node, settings);
        const auto P = (size_t) node.getPartitionSize();
        auto signal = input;
        std::vector<float*> pointers;

        for (auto& ch : signal)
            pointers.push_back (ch.data());

        WeightJumps jumps;
        node.process (juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), 0, P));
        auto previous = node.getCrossfadeWeights();

        for (size_t start = P; start + P <= signal[0].size(); start += P)
        {
            node.process (juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), start, P));
            const auto w = node.getCrossfadeWeights();
            float jump = 0.0f;

            if (w.currentSlot == previous.currentSlot)
            {
                jump = std::abs (w.currentFirst - previous.currentLast);

                if (previous.twoActive && w.nextSlot == previous.nextSlot)
                    jump = std::max (jump, std::abs (w.nextFirst - previous.nextLast));
            }
            else
            {
                // Rotated: the faded-in response carries on as the current one.
                jump = std::abs (w.currentFirst - previous.nextLast);
            }

            jumps.largest = std::max (jumps.largest, jump);

            // A wait is a boundary with no rotation even though the next response had already
            // faded fully in (last weight above 0.9999).
            if (w.currentSlot == previous.currentSlot && previous.nextLast > 0.9999f)
            {
                ++jumps.waits;
                jumps.largestWaiting = std::max (jumps.largestWaiting, jump);
            }

            previous = w;
        }

        return jumps;
    }
}

// The gains applied to the audio are pinned sample by sample by the reference model
// (DecohReferenceTests.cpp), a waiting rotation included; this follows the schedule of a
// growing depart response, which that model does not cover.
class DecohCrossfade : public testing::TestWithParam<float> {};

// The response grows over 20 s of noise, so the test expects more than three waits, with no
// waiting jump reaching 1e-3 at any crossfade length.
TEST_P (DecohCrossfade, GrowingDepartResponseHoldsItsCrossfadeWhileTheRotationWaits)
{
    const float xf = GetParam();
    const auto input = whiteNoise (1, 48000 * 20, 1);

    // A growing depart response keeps the rotation waiting for several periods: the
    // crossfade then holds at its end rather than starting over at every period.
    const auto growing = measureWeightJumps ({ 48000.0, 1, { { "part", 2048.0f }, { "xf", xf }, { "depart", 1.0f } } }, input);
    EXPECT_GT (growing.waits, 3);
    EXPECT_LT (growing.largestWaiting, 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (Crossfades, DecohCrossfade, testing::Values (1.0f, 0.15f, 0.5f));

//==============================================================================
namespace
{
    // Runs a single-level and a second-level node side by side, one partition at a time, and
    // returns the largest output difference. The period in which a fresh response starts
    // fading in is left out: the single level starts that response from an empty overlap tail
    // (under a gain that starts at 0), while the second level already carries its tail.
    double largestLevelDifference (const Settings& single, const Settings& twoLevel, const Signal& input, int& compared)
    {
        // Both nodes must report the same latency, so their outputs line up sample for sample.
        lab::DecohNode a, b;
        prepareNode (a, single);
        prepareNode (b, twoLevel);
        EXPECT_EQ (a.getLatencySamples(), b.getLatencySamples());
        const auto P = (size_t) a.getPartitionSize();
        auto outA = input, outB = input;
        std::vector<float*> pa, pb;

        for (size_t c = 0; c < input.size(); ++c)
        {
            pa.push_back (outA[c].data());
            pb.push_back (outB[c].data());
        }

        double largest = 0.0;
        int skip = 0;
        compared = 0;

        // One partition per call, so each call covers exactly one period of output.
        for (size_t start = 0; start + P <= input[0].size(); start += P)
        {
            a.process (juce::dsp::AudioBlock<float> (pa.data(), pa.size(), start, P));
            b.process (juce::dsp::AudioBlock<float> (pb.data(), pb.size(), start, P));

            if (skip > 0)
            {
                --skip;
            }
            else
            {
                ++compared;

                for (size_t c = 0; c < input.size(); ++c)
                    for (size_t i = start; i < start + P; ++i)
                        largest = std::max (largest, (double) std::abs (outA[c][i] - outB[c][i]));
            }

            // With a spread that period's output straddles two blocks.
            const auto w = a.getCrossfadeWeights();

            // When the weights just read show a fresh response starting at 0, the following period
            // (two with a spread) is left out of the comparison.
            if (w.twoActive && w.nextFirst == 0.0f)
                skip = a.getSpreadSamples() > 0 ? 2 : 1;
        }

        return largest;
    }

    // The extra parameters are appended, so they are applied after the base ones.
    Settings withParams (Settings s, std::vector<std::pair<const char*, float>> more)
    {
        s.params.insert (s.params.end(), more.begin(), more.end());
        return s;
    }
}

class DecohSecondLevel : public testing::TestWithParam<float> {};

// The reference keeps only the spread among the extras, so each variant differs from it just by
// the second level. 16 s at 48 kHz is 375 partitions of 2048, and more than 350 must be compared,
// so the skipped fade-in periods stay few.
TEST_P (DecohSecondLevel, MatchesTheSingleLevelWithinRounding)
{
    const Settings single { 48000.0, 2, { { "part", 2048.0f }, { "xf", GetParam() } } };
    const auto input = whiteNoise (2, 48000 * 16, 12, 0.5f);

    for (const auto& extra : std::vector<std::vector<std::pair<const char*, float>>> {
             { { "part2", 8192.0f } },
             { { "part2", 8192.0f }, { "phase2", 1.0f } },
             { { "part2", 8192.0f }, { "phase2", 3.0f }, { "shift2", 205.0f } },
             { { "part2", 8192.0f }, { "spread", 256.0f } } })
    {
        auto reference = single;

        for (const auto& e : extra)
            if (std::string (e.first) == "spread")
                reference.params.push_back (e);

        int compared = 0;
        EXPECT_LT (largestLevelDifference (reference, withParams (single, extra), input, compared), 1.0e-4);
        EXPECT_GT (compared, 350);
    }
}

INSTANTIATE_TEST_SUITE_P (Crossfades, DecohSecondLevel, testing::Values (1.0f, 0.15f));

// part2 4095 falls below twice the 2048 partition, so there is no second level (size 0), and
// phase2 and shift2 change nothing. 4096 switches it on.
TEST (DecohNode, SecondLevelBelowTwicePartitionIsTheSingleLevel)
{
    const Settings single { 48000.0, 2, { { "part", 2048.0f } } };
    const auto input = whiteNoise (2, 48000 * 8, 13, 0.5f);
    const auto reference = runFresh (single, input);

    lab::DecohNode node;
    prepareNode (node, withParams (single, { { "part2", 4095.0f }, { "phase2", 2.0f }, { "shift2", 300.0f } }));
    EXPECT_EQ (node.getLevel2Size(), 0);
    expectIdentical (run (node, input), reference);

    lab::DecohNode split;
    prepareNode (split, withParams (single, { { "part2", 4096.0f } }));
    EXPECT_EQ (split.getLevel2Size(), 4096);
}

// Mute and wake positions are multiples of each case's blockSize, because mix only changes between
// blocks.
struct WakeCase
{
    float phase2;
    size_t muteAt, wakeAt;
    size_t blockSize;
};

class DecohWake : public testing::TestWithParam<WakeCase> {};

TEST_P (DecohWake, SecondLevelWakesFromMuteHeldThenFadedIn)
{
    const auto c = GetParam();
    const int P = 2048;
    // Mono with no spread, so the latency, and the dry delay, is P.
    const Settings base { 48000.0, 1, { { "part", float (P) }, { "part2", 8192.0f }, { "phase2", c.phase2 } } };
    const auto input = whiteNoise (1, 48000 * 14, 16, 0.5f);

    // The same signal with eco off never mutes, so its wet path is complete at every moment.
    const auto runWithMute = [&] (float eco) {
        lab::DecohNode node;
        prepareNode (node, withParams (base, { { "eco", eco } }));
        auto out = input;
        float* p = out[0].data();

        for (size_t start = 0; start < out[0].size(); start += c.blockSize)
        {
            // mix is set before each block: 0 from muteAt up to wakeAt, 1 otherwise.
            node.setParam ("mix", start >= c.muteAt && start < c.wakeAt ? 0.0f : 1.0f);
            node.process (juce::dsp::AudioBlock<float> (&p, 1, start, std::min (c.blockSize, out[0].size() - start)));
        }

        return out;
    };

    const auto woken = runWithMute (1.0f);
    const auto reference = runWithMute (0.0f);

    // Held: exactly the delayed dry signal, for at least the two second-level periods that
    // make its output valid.
    size_t firstWet = c.wakeAt;

    // Scans forward from the wake while the output still equals the dry input delayed by P, which
    // is how the node holds before the second level is valid again.
    while (firstWet < woken[0].size() && woken[0][firstWet] == input[0][firstWet - P])
        ++firstWet;

    // The hold must last at least two second-level periods of 8192 samples and fewer than six.
    EXPECT_GE (firstWet, c.wakeAt + 2 * 8192);
    EXPECT_LT (firstWet, c.wakeAt + 6 * 8192);

    // Then a fade over 4P samples to the complete wet signal.
    const float fullDry = std::cos (3.1415927f * 0.5f);

    for (size_t i = firstWet; i < firstWet + 4 * P + 8192; ++i)
    {
        // The eco-off run at mix 1 holds wet plus dry scaled by cos(pi/2) (as a float, not exactly
        // 0). Subtracting that dry part leaves the wet signal.
        const double wet = reference[0][i] - fullDry * input[0][i - P];
        // The fade starts at 1/8192 on the first wet sample and reaches 1 after 4P = 8192 samples.
        // The loop checks another 8192 samples past that point, where the output must be fully
        // wet.
        const double ramp = std::min (1.0, double (i - firstWet + 1) / (4.0 * P));
        const double expected = input[0][i - P] * std::cos (ramp * M_PI * 0.5) + wet * std::sin (ramp * M_PI * 0.5);
        ASSERT_NEAR (woken[0][i], expected, 2.0e-4) << "sample " << i - firstWet << " after the hold";
    }
}

// Second-level periods last 8192 samples and end on multiples of 8192 (phase2 0), or 2048
// samples earlier with phase2 1. A short mute whose last block ends exactly where a period
// ends leaves the output of the period before valid, while the one just built (its period
// was muted) is not, and the ticks after the wake read the latter.
INSTANTIATE_TEST_SUITE_P (MuteSpans, DecohWake, testing::Values (
    WakeCase { 0.0f, 48000 * 8, 48000 * 10, 500 },
    WakeCase { 0.0f, 8192 * 50 - 2048, 8192 * 50, 2048 },
    WakeCase { 0.0f, 8192 * 50 - 1024, 8192 * 50, 512 },
    WakeCase { 1.0f, 8192 * 50 - 2048 - 2048, 8192 * 50 - 2048, 2048 },
    WakeCase { 0.0f, 8192 * 47, 8192 * 50, 2048 }));
