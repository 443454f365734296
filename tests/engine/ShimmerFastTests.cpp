/*
 * Tests the fast path of lab::ShimmerNode against its per-sample path. Nodes are built from one
 * shared parameter list with "fast" switched on or off, and fastPathApplies reports whether the
 * fast path is taken. Fast output must not depend on block length, and settings outside the fast
 * path must match the per-sample path bit for bit. Over one minute, the fast path must keep the
 * generator, phase and position state identical to the per-sample path, with output error at least
 * 40 dB below the signal. A parameter change must restart the fast grid at the next block.
 */
#include <ShimmerNode.h>

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    using Settings = std::vector<std::pair<std::string, float>>;

    // Name and value pairs that makeNode applies through setParam in order. Tests append extra
    // pairs, which are applied after the base value of the same name.
    const Settings chainSettings {
        { "sizemax", 2000 }, { "size", 2000 }, { "mix", 1 }, { "fb", 0.995f }, { "keep", 0.7f },
        { "shim", 0.3f }, { "shim2", 0 }, { "semi", 12 }, { "semi2", 19 }, { "tone", 6000 }, { "low", 220 },
        { "diff", 0.5f }, { "win", 700 }, { "xfade", 900 }, { "wide", 0.35f }, { "in", 0.08f }, { "scat", 1 },
        { "grain", 1400 }, { "ceil", 0.006f }, { "react", 4 }, { "crest", 8 }, { "hold", 0.7f }, { "feed", 1 },
        { "feedt", 2.5f }, { "gain", 12 }
    };

    std::unique_ptr<lab::ShimmerNode> makeNode (Settings settings, bool fast, double sampleRate = 48000.0)
    {
        // "fast" is appended last, and every parameter is set before prepare.
        settings.push_back ({ "fast", fast ? 1.0f : 0.0f });
        auto node = std::make_unique<lab::ShimmerNode>();

        for (const auto& [name, value] : settings)
            node->setParam (name, value);

        node->prepare ({ sampleRate, 512, 2 });
        return node;
    }

    void run (lab::ShimmerNode& node, juce::AudioBuffer<float>& buffer, int blockLength)
    {
        // Flushes denormals while processing. The node then sees consecutive sub-blocks, and the
        // last may be shorter than blockLength.
        juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> whole (buffer);

        for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
            node.process (whole.getSubBlock ((size_t) start, (size_t) std::min (blockLength, buffer.getNumSamples() - start)));
    }

    juce::AudioBuffer<float> stereoNoise (int n, uint32_t seed)
    {
        // The two channels use different seeds, seed and seed × 3 + 1, so they do not match.
        return testsupport::toBuffer ({ testsupport::whiteNoise (n, seed, 0.5f), testsupport::whiteNoise (n, seed * 3 + 1, 0.5f) });
    }

    bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Compares bytes rather than values, so even a sign difference on zero counts as a
        // mismatch.
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples();
    }
}

TEST (ShimmerFastPath, TakenOnlyForExactOctaves)
{
    struct Case { Settings extra; bool fastPath; };
    // The table expects the fast path only when each voice with a non-zero level (shim or shim2)
    // is set to exactly 12 semitones. A voice at level 0 may have any pitch, such as 7, and 24 is
    // rejected. With "fast" off, fastPathApplies must be false every time.
    const Case cases[] = {
        { {}, true },
        { { { "semi", 12.5f } }, false },
        { { { "shim2", 0.2f } }, false },
        { { { "shim2", 0.2f }, { "semi2", 12 } }, true },
        { { { "shim", 0 }, { "semi", 7 } }, true },
        { { { "semi", 24 } }, false },
    };

    for (const auto& c : cases)
    {
        auto settings = chainSettings;
        settings.insert (settings.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ (makeNode (settings, true)->fastPathApplies(), c.fastPath);
        EXPECT_FALSE (makeNode (settings, false)->fastPathApplies());
    }
}

TEST (ShimmerFastPath, SizemaxRaisedAfterPrepareFallsBackToPerSample)
{
    auto node = makeNode (chainSettings, true);
    ASSERT_TRUE (node->fastPathApplies());
    // Raising sizemax after prepare, with no new prepare, must turn the fast path off.
    node->setParam ("sizemax", 16000.0f);
    node->setParam ("size", 16000.0f);
    EXPECT_FALSE (node->fastPathApplies());
}

class ShimmerFastBlocks : public ::testing::TestWithParam<int> {};

TEST_P (ShimmerFastBlocks, BlockLengthDoesNotChangeTheOutput)
{
    // Three seconds of stereo noise at 48 kHz. Every block length must reproduce the 512-sample
    // run bit for bit, with the same generator state and fastSampleCount.
    const auto input = stereoNoise (3 * 48000, 91);

    auto reference = input;
    auto referenceNode = makeNode (chainSettings, true);
    run (*referenceNode, reference, 512);

    auto output = input;
    auto node = makeNode (chainSettings, true);
    run (*node, output, GetParam());

    EXPECT_TRUE (bitIdentical (reference, output));
    EXPECT_EQ (node->rngState, referenceNode->rngState);
    EXPECT_EQ (node->fastSampleCount, referenceNode->fastSampleCount);
}

INSTANTIATE_TEST_SUITE_P (Lengths, ShimmerFastBlocks, ::testing::Values (1, 7, 31, 32, 33, 512));

TEST (ShimmerFastPath, SettingsOutsideTheFastPathMatchThePerSamplePathExactly)
{
    // Neither setting qualifies for the fast path, so requesting it must change no output bit.
    for (const Settings& extra : { Settings { { "semi", 12.5f } }, Settings { { "shim2", 0.4f }, { "semi2", 19 } } })
    {
        auto settings = chainSettings;
        settings.insert (settings.end(), extra.begin(), extra.end());

        const auto input = stereoNoise (48000, 12);
        auto withFast = input, without = input;
        run (*makeNode (settings, true), withFast, 256);
        run (*makeNode (settings, false), without, 256);
        EXPECT_TRUE (bitIdentical (withFast, without)) << extra.front().first;
    }
}

TEST (ShimmerFastPath, KeepsThePerSampleStateAndStaysCloseOverOneMinute)
{
    auto fastNode = makeNode (chainSettings, true);
    auto slowNode = makeNode (chainSettings, false);

    double errorEnergy = 0.0, signalEnergy = 0.0;
    const int blockLength = 4800;

    // 600 blocks of 4800 samples make 2,880,000 samples, one minute at 48 kHz, fed in 480-sample
    // blocks. The generator states must agree after every block.
    for (int block = 0; block < 600; ++block)
    {
        const auto input = stereoNoise (blockLength, 1000u + (uint32_t) block);
        auto fastOut = input, slowOut = input;
        run (*fastNode, fastOut, 480);
        run (*slowNode, slowOut, 480);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockLength; ++i)
            {
                const double s = slowOut.getSample (c, i), e = fastOut.getSample (c, i) - s;
                signalEnergy += s * s;
                errorEnergy += e * e;
            }

        ASSERT_EQ (fastNode->rngState, slowNode->rngState) << "block " << block;
    }

    EXPECT_EQ (fastNode->grainPhase, slowNode->grainPhase);
    EXPECT_EQ (fastNode->voicePhase[0], slowNode->voicePhase[0]);
    EXPECT_EQ (fastNode->voicePhase[1], slowNode->voicePhase[1]);
    EXPECT_EQ (fastNode->writePos, slowNode->writePos);
    EXPECT_EQ (fastNode->fillCount, slowNode->fillCount);
    EXPECT_EQ (std::memcmp (fastNode->headOffset, slowNode->headOffset, sizeof (fastNode->headOffset)), 0);
    EXPECT_EQ (std::memcmp (fastNode->tapOffset, slowNode->tapOffset, sizeof (fastNode->tapOffset)), 0);

    ASSERT_GT (signalEnergy, 0.0);
    // -40 dB means the error energy is at most 1/10000 of the per-sample output's energy.
    // RecordProperty stores the figure in the test report.
    const double differenceDb = 10.0 * std::log10 (errorEnergy / signalEnergy);
    EXPECT_LE (differenceDb, -40.0);
    RecordProperty ("differenceDb", std::to_string (differenceDb));
}

TEST (ShimmerFastPath, ParameterChangeRestartsTheGridAtTheNextBlock)
{
    auto node = makeNode (chainSettings, true);
    auto buffer = stereoNoise (1000, 5);
    run (*node, buffer, 1000);
    EXPECT_TRUE (node->fastRunning);
    EXPECT_EQ (node->fastSampleCount, 1000);

    // After one 1000-sample block the fast path is running with a count of 1000. The change must
    // reach the feedback control exactly by the next 40-sample block, the count must restart at
    // that block's 40 samples, and paramsChanged must be cleared.
    node->setParam ("fb", 0.9f);
    auto more = stereoNoise (40, 6);
    run (*node, more, 40);
    EXPECT_EQ (node->controls[lab::ShimmerNode::feedbackControl].current, 0.9f);
    EXPECT_EQ (node->fastSampleCount, 40);
    EXPECT_FALSE (node->paramsChanged);
}
