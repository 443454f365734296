/*
 * Tests planChain and chainLatencySamples: the built-in latency per rate and mode, with doubling
 * above 64 kHz and invalid rates planned as 48 kHz; the plan's stage sizes at 48 kHz and in short
 * mode at 96 kHz; and the clamping, quantising and scaling of spreads, which add to the total
 * latency. Further cases cover the HPSS spread limit set by the hop, the tonal stage switched off,
 * the half-rate filter delay with its minimum partition, the range of decoherence offset overrides
 * and the scaling of the second-level partition.
 */
#include <ChainConfig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lab::ChainConfig;
using lab::chainLatencySamples;
using lab::planChain;

struct LatencyRow
{
    double sampleRate;
    int normal;
    int shortMode;
};

class BuiltInLatency : public testing::TestWithParam<LatencyRow> {};

TEST_P (BuiltInLatency, MatchesTheSumOfTheStages)
{
    const auto row = GetParam();
    EXPECT_EQ (chainLatencySamples (row.sampleRate, 0), row.normal);
    EXPECT_EQ (chainLatencySamples (row.sampleRate, 1), row.shortMode);
}

INSTANTIATE_TEST_SUITE_P (Rates, BuiltInLatency, testing::Values (
    LatencyRow { 44100.0, 14336, 8192 },
    LatencyRow { 48000.0, 14336, 8192 },
    LatencyRow { 64000.0, 14336, 8192 },     // the doubling is strictly above 64 kHz
    LatencyRow { 64000.5, 28672, 16384 },
    LatencyRow { 88200.0, 28672, 16384 },
    LatencyRow { 96000.0, 28672, 16384 },
    LatencyRow { 192000.0, 28672, 16384 },
    LatencyRow { 8000.0, 14336, 8192 }));

// Rates that are not finite and positive plan as 48 kHz instead of reaching arithmetic.
INSTANTIATE_TEST_SUITE_P (InvalidRates, BuiltInLatency, testing::Values (
    LatencyRow { 0.0, 14336, 8192 },
    LatencyRow { -96000.0, 14336, 8192 },
    LatencyRow { std::numeric_limits<double>::quiet_NaN(), 14336, 8192 },
    LatencyRow { std::numeric_limits<double>::infinity(), 14336, 8192 }));

TEST (PlanChain, BuiltInNormalPlanAt48k)
{
    const auto plan = planChain (48000.0, ChainConfig {});
    EXPECT_EQ (plan.hpssSize, 2048);
    EXPECT_EQ (plan.hpssHop, 1024);
    EXPECT_EQ (plan.hpssLook, 4);
    EXPECT_EQ (plan.tonalSize, 4096);
    EXPECT_EQ (plan.tonalOffset, 384);
    EXPECT_EQ (plan.decohPart, 2048);
    EXPECT_EQ (plan.decohPart2, 0);
    EXPECT_EQ (plan.decohOffset, 128);
    EXPECT_EQ (plan.decoh2Offset, 768);
    // Spreads are zero by default, so they add nothing to the built-in latency.
    EXPECT_EQ (plan.hpssSpread + plan.tonalSpread + plan.decohSpread, 0);
}

TEST (PlanChain, ShortPlanAt96kDoublesEveryTerm)
{
    ChainConfig config;
    config.latencyShort = true;
    const auto plan = planChain (96000.0, config);
    EXPECT_EQ (plan.hpssSize, 4096);
    // Short mode looks ahead 2 hops instead of 4.
    EXPECT_EQ (plan.hpssLook, 2);
    EXPECT_EQ (plan.tonalSize, 4096);
    EXPECT_EQ (plan.tonalOffset, 768);
    EXPECT_EQ (plan.decohPart, 2048);
    EXPECT_EQ (plan.decohOffset, 256);
    EXPECT_EQ (plan.decoh2Offset, 1536);
}

struct SpreadRow
{
    double sampleRate;
    int32_t hpss, tonal, decoh;
    int32_t expectedHpss, expectedTonal, expectedDecoh;
};

class Spreads : public testing::TestWithParam<SpreadRow> {};

TEST_P (Spreads, AreClampedQuantisedAndScaled)
{
    const auto row = GetParam();
    ChainConfig config;
    config.hpssSpread = row.hpss;
    config.tonalSpread = row.tonal;
    config.decohSpread = row.decoh;
    const auto plan = planChain (row.sampleRate, config);

    EXPECT_EQ (plan.hpssSpread, row.expectedHpss);
    EXPECT_EQ (plan.tonalSpread, row.expectedTonal);
    EXPECT_EQ (plan.decohSpread, row.expectedDecoh);

    const int base = lab::chainLatencySamples (row.sampleRate, 0);
    // The decoherence spread counts twice in the total, HPSS and tonal spreads once each.
    EXPECT_EQ (plan.totalLatency, base + row.expectedHpss + row.expectedTonal + 2 * row.expectedDecoh);
}

INSTANTIATE_TEST_SUITE_P (Table, Spreads, testing::Values (
    SpreadRow { 48000.0, 100, 127, 63, 64, 64, 0 },
    SpreadRow { 48000.0, 5000, 5000, 5000, 896, 896, 1024 },   // decoh limit is max(896, part / 2)
    SpreadRow { 48000.0, -10, -1, -64, 0, 0, 0 },
    SpreadRow { 96000.0, 896, 64, 1024, 1792, 128, 2048 },
    SpreadRow { 96000.0, 960, 960, 960, 1792, 1792, 1920 }));

TEST (PlanChain, HpssSpreadStaysBelowTheHop)
{
    ChainConfig config;
    config.hpssSize = 512;       // hop 256, so the spread may not pass 192
    config.hpssSpread = 896;
    // The spread limit here comes from hpssSize, not only from the 896 cap.
    EXPECT_EQ (planChain (48000.0, config).hpssSpread, 192);
}

TEST (PlanChain, TonalStageOffDropsTheTonalTerms)
{
    ChainConfig config;
    config.tonalStageOff = true;
    config.tonalSpread = 640;
    const auto plan = planChain (48000.0, config);
    EXPECT_EQ (plan.tonalSize, 0);
    EXPECT_EQ (plan.tonalSpread, 0);
    // Only the 4096 tonal term leaves the total, and the requested tonal spread of 640 adds
    // nothing.
    EXPECT_EQ (plan.totalLatency, 14336 - 4096);
}

TEST (PlanChain, HalfRateAddsTheFilterDelayAndAMinimumPartition)
{
    ChainConfig config;
    config.halfRateDecoh = true;
    // 127 is the delay of the half-rate filters.
    EXPECT_EQ (planChain (48000.0, config).totalLatency, 14336 + 127);

    config.decohPart = 64;
    const auto plan = planChain (48000.0, config);
    // A partition of 64 is raised to 256, so the two decoherence terms shrink from 2 × 2048 to 2 ×
    // 256.
    EXPECT_EQ (plan.decohPart, 256);
    EXPECT_EQ (plan.totalLatency, 2048 + 4096 + 4096 + 2 * 256 + 127);
}

struct OffsetRow
{
    int32_t requested;
    double sampleRate;
    int32_t expected;
};

class DecohOffsets : public testing::TestWithParam<OffsetRow> {};

TEST_P (DecohOffsets, OverrideOnlyWithinThePartition)
{
    const auto row = GetParam();
    ChainConfig config;
    config.decohOffset = row.requested;
    EXPECT_EQ (planChain (row.sampleRate, config).decohOffset, row.expected);
}

INSTANTIATE_TEST_SUITE_P (Table, DecohOffsets, testing::Values (
    OffsetRow { 0, 48000.0, 128 },
    OffsetRow { 300, 48000.0, 300 },
    OffsetRow { 300, 96000.0, 600 },
    OffsetRow { 2047, 48000.0, 2047 },
    OffsetRow { 2048, 48000.0, 128 },      // not below the partition: built-in value
    OffsetRow { -5, 48000.0, 128 }));

TEST (PlanChain, SecondLevelPartitionScalesWithTheRate)
{
    ChainConfig config;
    config.decohPart2 = 8192;
    EXPECT_EQ (planChain (48000.0, config).decohPart2, 8192);
    // 8192 is taken at 48 kHz and doubled to 16384 at 96 kHz, like the other sizes.
    EXPECT_EQ (planChain (96000.0, config).decohPart2, 16384);
}
