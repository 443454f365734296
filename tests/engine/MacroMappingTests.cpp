/*
 * Tests how the chain turns one macro amount into node settings and what it sets up when prepared.
 * interpolateMacroTable maps the amount through a breakpoint table to nine values,
 * Chain::macroSettings sends them to named settings on its nodes, and Chain::applyMacro applies
 * them. The preparation tests build a plan with planChain for a sample rate and ChainConfig and
 * compare Chain::preparationSettings and the chain's latency against it. The helper expectSettings
 * compares a fixed-capacity settings list row by row with expected node, name and value triples.
 */
#include <Chain.h>
#include <MacroMapping.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // One expected settings row: the node it goes to, the setting name and its value.
    struct Expected
    {
        lab::ChainNodeId node;
        std::string name;
        float value;
    };

    // With the default tolerance of 0 every value must match exactly, which suits the breakpoint
    // rows; callers checking interpolated values pass a tolerance.
    template <size_t Capacity>
    void expectSettings (const lab::NodeSettings<Capacity>& actual, const std::vector<Expected>& expected, float tolerance = 0.0f)
    {
        // ASSERT rather than EXPECT, so a short list stops the test before the loop reads rows
        // that were never filled.
        ASSERT_EQ (actual.count, expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto& row = actual.rows[i];
            EXPECT_EQ (row.node, expected[i].node) << "row " << i;
            // The row name is dereferenced, so every filled row must carry a non-null name.
            EXPECT_EQ (*row.name, expected[i].name) << "row " << i;
            EXPECT_NEAR (row.value, expected[i].value, tolerance) << "row " << i << " " << expected[i].name;
        }
    }

    using Id = lab::ChainNodeId;
}

// An input amount and the nine values expected at it, in the order of result[1] to result[9].
struct MacroRow
{
    float amount;
    std::array<float, 9> settings;
};

class MacroInterpolation : public testing::TestWithParam<MacroRow> {};

TEST_P (MacroInterpolation, AtAndBetweenTheBreakpoints)
{
    const auto row = GetParam();
    const auto result = lab::interpolateMacroTable (row.amount);
    // Element 0 of the result is the amount itself, clamped to [0, 1], with NaN taken as 0.
    EXPECT_EQ (result[0], std::isnan (row.amount) ? 0.0f : std::clamp (row.amount, 0.0f, 1.0f));

    for (size_t k = 0; k < 9; ++k)
        EXPECT_NEAR (result[k + 1], row.settings[k], 1.0e-5f) << "amount " << row.amount << ", setting " << k + 1;
}

// The first seven rows sit on breakpoints 0, 0.05, 0.1, 0.25, 0.5, 0.75 and 1. The next three lie
// midway between two breakpoints and check linear interpolation: 0.025 gives 0.5 from 0 and 1,
// 0.375 gives 1.5 and 2.1 from 1 to 2 and 1.4 to 2.8, and 0.875 gives 15 from 18 to 12. The
// amounts 1.5, -0.5 and NaN land on the end rows.
INSTANTIATE_TEST_SUITE_P (Table, MacroInterpolation, testing::Values (
    MacroRow { 0.0f,   { 0, 1, 18, 0, 0.35f, 0.5f, 0.5f, 0, 0 } },
    MacroRow { 0.05f,  { 1, 1, 18, 1, 0.35f, 0.5f, 0.5f, 1, 0 } },
    MacroRow { 0.1f,   { 1, 1, 18, 1, 0.7f, 0.5f, 0.5f, 1, 0 } },
    MacroRow { 0.25f,  { 1, 1, 18, 1, 1.4f, 0.5f, 0.5f, 1, 0 } },
    MacroRow { 0.5f,   { 1, 2, 18, 1, 2.8f, 0.3f, 0.5f, 1, 0 } },
    MacroRow { 0.75f,  { 1, 2, 18, 1, 5.6f, 0.3f, 1, 1, 0 } },
    MacroRow { 1.0f,   { 1, 3, 12, 1, 5.6f, 0.3f, 1, 1, 1 } },
    MacroRow { 0.025f, { 0.5f, 1, 18, 0.5f, 0.35f, 0.5f, 0.5f, 0.5f, 0 } },
    MacroRow { 0.375f, { 1, 1.5f, 18, 1, 2.1f, 0.4f, 0.5f, 1, 0 } },
    MacroRow { 0.875f, { 1, 2.5f, 15, 1, 5.6f, 0.3f, 1, 1, 0.5f } },
    MacroRow { 1.5f,   { 1, 3, 12, 1, 5.6f, 0.3f, 1, 1, 1 } },
    MacroRow { -0.5f,  { 0, 1, 18, 0, 0.35f, 0.5f, 0.5f, 0, 0 } },
    MacroRow { std::numeric_limits<float>::quiet_NaN(), { 0, 1, 18, 0, 0.35f, 0.5f, 0.5f, 0, 0 } }));

// A default chain sends the nine values one to one, in table order, to hpss, tonal, decoh and
// decoh2.
TEST (MacroMapping, SettingsGoToTheirNodesInOrder)
{
    lab::Chain chain;
    expectSettings (chain.macroSettings (0.0f), {
        { Id::hpss, "mix", 0 }, { Id::tonal, "k", 1 }, { Id::tonal, "top", 18 }, { Id::tonal, "mix", 0 },
        { Id::decoh, "t", 0.35f }, { Id::decoh, "rise", 0.5f }, { Id::decoh, "hop", 0.5f }, { Id::decoh, "mix", 0 },
        { Id::decoh2, "mix", 0 } });

    // With the tonal stage off the HPSS node's own tonality takes "k" and "top"; the tonal mix goes nowhere.
    auto config = lab::ChainConfig {};
    config.tonalStageOff = true;
    config.latencyShort = true;
    chain.prepare (48000.0, 64, 2, config);
    // At 0.875 the values are interpolated, so a tolerance is given. Only eight rows remain
    // because the tonal mix is dropped.
    expectSettings (chain.macroSettings (0.875f), {
        { Id::hpss, "mix", 1 }, { Id::hpss, "tk", 2.5f }, { Id::hpss, "ttop", 15 },
        { Id::decoh, "t", 5.6f }, { Id::decoh, "rise", 0.3f }, { Id::decoh, "hop", 1 }, { Id::decoh, "mix", 1 },
        { Id::decoh2, "mix", 0.5f } }, 1.0e-5f);
}

// For every amount, including 0.875 and 1, where the table gives 0.5 and 1, and 2.0 beyond the
// range, the last row is still decoh2 "mix" at exactly 0.
TEST (MacroMapping, SecondDecoherenceOffKeepsItsMixAtZero)
{
    lab::ChainConfig config;
    config.secondDecohOff = true;
    lab::Chain chain;
    chain.prepare (48000.0, 64, 2, config);

    for (float amount : { 0.0f, 0.5f, 0.875f, 1.0f, 2.0f })
    {
        const auto s = chain.macroSettings (amount);
        EXPECT_EQ (*s.rows[s.count - 1].name, "mix");
        EXPECT_EQ (s.rows[s.count - 1].node, Id::decoh2);
        EXPECT_EQ (s.rows[s.count - 1].value, 0.0f) << amount;
    }
}

TEST (MacroMapping, SmallMovesAndNonFiniteAmountsAreIgnored)
{
    lab::Chain chain;
    chain.macroTarget = 0.5f;
    chain.prepare (48000.0, 64, 2, lab::ChainConfig {});
    // prepare applies macroTarget, so lastMacro already holds 0.5 and the hpss mix is 1, as in the
    // table row at 0.5.
    EXPECT_EQ (chain.lastMacro, 0.5f);
    EXPECT_EQ (chain.hpss.getMixAmount(), 1.0f);

    // A move of 0.00005 from the last applied amount is ignored, so lastMacro stays at 0.5.
    chain.applyMacro (0.50005f);
    EXPECT_EQ (chain.lastMacro, 0.5f);

    // A real move is applied: at 0 the table sets both the hpss mix and the tonal mix to 0.
    chain.applyMacro (0.0f);
    EXPECT_EQ (chain.lastMacro, 0.0f);
    EXPECT_EQ (chain.hpss.getMixAmount(), 0.0f);
    EXPECT_EQ (chain.tonal.getMixAmount(), 0.0f);

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        // NaN and both infinities leave the stored amount and the node settings as they were.
        chain.applyMacro (bad);
        EXPECT_EQ (chain.lastMacro, 0.0f);
        EXPECT_EQ (chain.hpss.getMixAmount(), 0.0f);
    }

    // Both 1.0 and 1.5 clamp to the last table row, yet lastMacro records 1.5, so the check for a
    // move compares raw amounts, not settings.
    chain.applyMacro (1.0f);
    chain.applyMacro (1.5f);    // the same settings, but the raw amount moved
    EXPECT_EQ (chain.lastMacro, 1.5f);
    EXPECT_EQ (chain.hpss.getMixAmount(), 1.0f);
}

TEST (MacroMapping, ApplyingAllocatesNothing)
{
    lab::Chain chain;
    chain.prepare (48000.0, 64, 2, lab::ChainConfig {});
    // The counter is made after prepare, so only the 101 applyMacro calls, stepping from 0 to 1 by
    // 0.01, are counted.
    const testsupport::AllocationCounter counter;

    for (int i = 0; i <= 100; ++i)
        chain.applyMacro (static_cast<float> (i) / 100.0f);

    EXPECT_EQ (counter.count(), 0);
}

TEST (ChainPreparation, NodeSettingsInTheirOrder)
{
    lab::Chain first;    // the instance index decides the two "phase2" values
    lab::ChainConfig config;
    first.departFull = true;
    // departFull and crossfadeTarget show up below as "depart" 1 and "xf" 0.15 on both decoh
    // nodes.
    first.crossfadeTarget = 0.15f;
    first.prepare (48000.0, 512, 2, config);
    // The plan is built from the same rate and config that were given to prepare.
    const auto plan = lab::planChain (48000.0, config);

    // The phases come from decohPhaseForInstance with the chain's instanceIndex and arguments 0
    // and 2, so the expected list does not hard-code them.
    const float phase = static_cast<float> (lab::decohPhaseForInstance (first.instanceIndex, 0));
    const float phase2 = static_cast<float> (lab::decohPhaseForInstance (first.instanceIndex, 2));

    // This is the complete list in order at 48 kHz with a default config; any added, removed or
    // reordered row fails the count or a row check.
    expectSettings (first.preparationSettings (plan, config), {
        { Id::hpss, "size", 2048 }, { Id::hpss, "ovl", 2 }, { Id::hpss, "look", 4 }, { Id::hpss, "kt", 9 },
        { Id::hpss, "tkf", 17 }, { Id::hpss, "tfloor", -12 }, { Id::hpss, "tk", 0 }, { Id::hpss, "even", 1 },
        { Id::tonal, "size", 4096 }, { Id::tonal, "ovl", 2 }, { Id::tonal, "even", 1 }, { Id::tonal, "off", 384 },
        { Id::decoh, "spread", 0 }, { Id::decoh2, "spread", 0 }, { Id::hpss, "spread", 0 }, { Id::hpss, "fast", 0 },
        { Id::hpss, "vpow", 1 }, { Id::tonal, "spread", 0 }, { Id::decoh, "part2", 0 }, { Id::decoh2, "part2", 0 },
        { Id::decoh, "phase2", phase }, { Id::decoh2, "phase2", phase2 }, { Id::decoh2, "shift2", 205 },
        { Id::decoh, "part", 2048 }, { Id::decoh, "off", 128 }, { Id::decoh, "seed", 1 },
        { Id::decoh2, "part", 2048 }, { Id::decoh2, "off", 768 }, { Id::decoh2, "seed", 2 },
        { Id::decoh2, "t", 5.6f }, { Id::decoh2, "rise", 0.3f }, { Id::decoh2, "hop", 1 },
        { Id::decoh, "depart", 1 }, { Id::decoh2, "depart", 1 }, { Id::decoh, "xf", 0.15f }, { Id::decoh2, "xf", 0.15f } });
}

TEST (ChainPreparation, HalfRateAndHighRateValues)
{
    lab::Chain chain;
    lab::ChainConfig config;
    config.halfRateDecoh = true;
    config.latencyShort = true;
    config.hpssSpread = 200;
    chain.prepare (96000.0, 512, 2, config);
    const auto plan = lab::planChain (96000.0, config);
    const auto s = chain.preparationSettings (plan, config);

    // A missing row yields NaN, and NaN never compares equal, so the EXPECT_EQ for that row fails.
    const auto valueOf = [&] (Id node, const std::string& name)
    {
        for (size_t i = 0; i < s.count; ++i)
            if (s.rows[i].node == node && *s.rows[i].name == name)
                return s.rows[i].value;
        return std::numeric_limits<float>::quiet_NaN();
    };

    // At 96 kHz the hpss size doubles from the 2048 seen at 48 kHz, and look drops from 4 to 2.
    EXPECT_EQ (valueOf (Id::hpss, "size"), 4096.0f);
    EXPECT_EQ (valueOf (Id::hpss, "look"), 2.0f);
    EXPECT_EQ (valueOf (Id::hpss, "spread"), 384.0f);    // (200 / 64) * 2 * 64
    EXPECT_EQ (valueOf (Id::hpss, "fast"), 1.0f);
    EXPECT_EQ (valueOf (Id::tonal, "size"), 4096.0f);
    EXPECT_EQ (valueOf (Id::tonal, "off"), 768.0f);
    EXPECT_EQ (valueOf (Id::decoh, "part"), 1024.0f);    // 2048 at the half rate
    EXPECT_EQ (valueOf (Id::decoh, "off"), 128.0f);
    EXPECT_EQ (valueOf (Id::decoh2, "off"), 768.0f);
    // Twice the 205 seen at 48 kHz.
    EXPECT_EQ (valueOf (Id::decoh2, "shift2"), 410.0f);
}

TEST (ChainPreparation, LatencyIsSummedFromThePreparedNodes)
{
    for (bool tonalOff : { false, true })
        for (double fs : { 44100.0, 48000.0, 96000.0 })
            for (bool shortMode : { false, true })
            {
                lab::ChainConfig config;
                config.latencyShort = shortMode;
                config.tonalStageOff = tonalOff;
                lab::Chain chain;
                chain.prepare (fs, 512, 2, config);

                // m is the size multiplier above 64 kHz. For example, at 96 kHz in long mode the
                // hpss latency is 6144 * 2 = 12288.
                const int m = fs > 64000.0 ? 2 : 1;
                EXPECT_EQ (chain.latencySamples, lab::planChain (fs, config).totalLatency) << fs << " " << shortMode << " " << tonalOff;
                // With the tonal stage off, the tonal FFT size is 4096 at every rate; otherwise it
                // is 2048 (short) or 4096 (long), times m.
                EXPECT_EQ (chain.tonal.getFftSize(), tonalOff ? 4096 : (shortMode ? 2048 : 4096) * m);
                EXPECT_EQ (chain.hpss.getLatencySamples(), (shortMode ? 4096 : 6144) * m);
            }
}
