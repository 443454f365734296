/*
 * Unit tests for lab::ShimmerNode, a stereo feedback loop that reads its ring buffer back through
 * grain heads and transposing taps. Helpers build a node by applying named settings in order and
 * then calling prepare. They run buffers through it in place, in blocks of a fixed length, and
 * compare outputs bit for bit. The tests check the parameter table, clamping and rejection of bad
 * values, loop sizing, and how heads and taps are placed. They also check that silence stays
 * silent, that hostile input stays bounded, that runs replay identically, that processing does not
 * allocate, and that a sine comes out at the voice interval.
 */
#include <ShimmerMath.h>
#include <ShimmerNode.h>

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    using Settings = std::vector<std::pair<std::string, float>>;

    // The settings the chain gives the node.
    const Settings chainSettings {
        { "sizemax", 2000 }, { "fast", 1 }, { "size", 2000 }, { "mix", 1 }, { "fb", 0.995f }, { "keep", 0.7f },
        { "shim", 0.3f }, { "shim2", 0 }, { "semi", 12 }, { "semi2", 19 }, { "tone", 6000 }, { "low", 220 },
        { "diff", 0.5f }, { "win", 700 }, { "xfade", 900 }, { "wide", 0.35f }, { "in", 0.08f }, { "scat", 1 },
        { "grain", 1400 }, { "ceil", 0.006f }, { "react", 4 }, { "crest", 8 }, { "hold", 0.7f }, { "feed", 1 },
        { "feedt", 2.5f }, { "gain", 12 }
    };

    // Settings are applied in list order before prepare, so order matters: "size" is clamped to
    // the sizemax current at that moment, which is why sizemax comes first wherever both appear.
    std::unique_ptr<lab::ShimmerNode> makeNode (const Settings& settings, double sampleRate = 48000.0, int channels = 2)
    {
        auto node = std::make_unique<lab::ShimmerNode>();

        for (const auto& [name, value] : settings)
            node->setParam (name, value);

        // The block size is fixed at 512 whatever block lengths run() later uses, so the tests
        // also cover blocks longer or shorter than the prepared size.
        node->prepare ({ sampleRate, 512, (juce::uint32) channels });
        return node;
    }

    // Runs the signal through the node in blocks of the given length, in place.
    void run (lab::ShimmerNode& node, juce::AudioBuffer<float>& buffer, int blockLength)
    {
        // Flushes denormals for the whole run, so long decaying tails do not differ between runs
        // on account of denormal handling.
        juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> whole (buffer);

        for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
        {
            // The last block takes whatever remains: 1000 samples in blocks of 300 give 300, 300,
            // 300 and 100.
            const int n = std::min (blockLength, buffer.getNumSamples() - start);
            node.process (whole.getSubBlock ((size_t) start, (size_t) n));
        }
    }

    juce::AudioBuffer<float> stereoNoise (int n, uint32_t seed, float amplitude = 0.5f)
    {
        // The second channel uses seed + 17, so the two channels are decorrelated but the pair is
        // the same for a given seed.
        return testsupport::toBuffer ({ testsupport::whiteNoise (n, seed, amplitude),
                                        testsupport::whiteNoise (n, seed + 17, amplitude) });
    }

    // Compares raw bytes, so NaN patterns and the sign of zero both count, and -0.0f differs from
    // 0.0f.
    bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // Returns the smallest of the eight head offsets and four tap offsets of one channel. No read
    // can reach input written fewer samples ago than this, so the output must stay silent for that
    // many samples.
    int minimumOffset (const lab::ShimmerNode& node, int channel)
    {
        int lowest = std::numeric_limits<int>::max();

        for (int h = 0; h < lab::ShimmerNode::numHeads; ++h)
            lowest = std::min (lowest, node.headOffset[channel][h]);

        for (int v = 0; v < 2; ++v)
            for (int t = 0; t < 2; ++t)
                lowest = std::min (lowest, node.tapOffset[channel][v][t]);

        return lowest;
    }
}

//==============================================================================
TEST (ShimmerNode, IdentifiesItselfWithoutLatency)
{
    lab::ShimmerNode node;
    EXPECT_STREQ (node.id(), "shimmer");
    EXPECT_EQ (node.getLatencySamples(), 0);
    // rfind with position 0 equal to 0 is a starts-with test on the help text.
    EXPECT_EQ (std::string (node.help()).rfind ("Tampon circulaire reinjecte TRANSPOSE", 0), 0u);
}

TEST (ShimmerNode, ParameterTableListsTheRowsInOrder)
{
    struct Row { const char* name; float min, max, def; const char* unit; };
    const Row expected[] = {
        { "size", 20, 16000, 6000, "ms" }, { "fb", 0, 4, 0.995f, "" }, { "keep", 0, 1, 0.7f, "" },
        { "shim", 0, 1, 0.3f, "" }, { "shim2", 0, 1, 0, "" }, { "semi", -24, 24, 12, "demi-tons" },
        { "semi2", -24, 24, 19, "demi-tons" }, { "tone", 200, 16000, 6000, "Hz" }, { "low", 20, 800, 220, "Hz" },
        { "diff", 0, 0.85f, 0.5f, "" }, { "win", 20, 2000, 700, "ms" }, { "xfade", 2, 4000, 900, "ms" },
        { "wide", 0, 0.5f, 0.35f, "" }, { "mix", 0, 1, 1, "" }, { "in", 0, 1, 0.08f, "" }, { "scat", 0, 1, 1, "" },
        { "grain", 40, 4000, 1400, "ms" }, { "ceil", 0, 1, 0.006f, "" }, { "react", 0.02f, 20, 4, "s" },
        { "feed", 0, 1, 1, "" }, { "feedt", 0.02f, 10, 2.5f, "s" }, { "hold", 0, 1, 0.7f, "" },
        { "crest", 0, 30, 8, "dB" }, { "gain", 0, 32, 12, "" }, { "sizemax", 20, 16000, 16000, "ms" },
        { "fast", 0, 1, 0, "" },
    };

    // The rows must come in this exact order, because ShimmerParamRange indexes them by position 0
    // to 25.
    const auto rows = lab::ShimmerNode().params();
    ASSERT_EQ (rows.size(), std::size (expected));

    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (rows[i].name, expected[i].name);
        EXPECT_EQ (rows[i].min, expected[i].min);
        EXPECT_EQ (rows[i].max, expected[i].max);
        EXPECT_EQ (rows[i].def, expected[i].def);
        EXPECT_EQ (rows[i].unit, expected[i].unit);
        EXPECT_FALSE (rows[i].description.empty());
    }

    EXPECT_EQ (rows[0].description, "retard de boucle : la longueur utile du tampon circulaire");
}

TEST (ShimmerNode, SizeIsBoundBySizemaxBothWays)
{
    lab::ShimmerNode node;
    node.setParam ("size", 30000.0f);
    // A size above the row maximum of 16000 clamps to 16000, which is also the default sizemax.
    EXPECT_EQ (node.size, 16000.0f);

    node.setParam ("size", 6000.0f);
    // Lowering sizemax below the current size pulls size down with it, and a later size above
    // sizemax is clamped to it.
    node.setParam ("sizemax", 5000.0f);
    EXPECT_EQ (node.sizemax, 5000.0f);
    EXPECT_EQ (node.size, 5000.0f);

    node.setParam ("size", 9000.0f);
    EXPECT_EQ (node.size, 5000.0f);
}

TEST (ShimmerNode, FastSwitchesAboveOneHalf)
{
    lab::ShimmerNode node;
    node.setParam ("fast", 0.5f);
    EXPECT_FALSE (node.fast);
    node.setParam ("fast", 0.51f);
    EXPECT_TRUE (node.fast);

    // Setting an unknown name still raises paramsChanged, so callers cannot use the flag to tell
    // whether a name was recognised.
    node.paramsChanged = false;
    node.setParam ("nothing", 3.0f);
    EXPECT_TRUE (node.paramsChanged);
}

// Every row, set out of range, must behave exactly as the clamped value; a value that is not
// a number (or infinite) must leave the node as it was.
class ShimmerParamRange : public ::testing::TestWithParam<int>
{
protected:
    static juce::AudioBuffer<float> render (const Settings& extra)
    {
        // A short, cheap render: 8 kHz, a 1000 ms sizemax and 12000 samples, which is 1.5 s,
        // enough for the loop to feed back.
        Settings settings { { "sizemax", 1000 }, { "size", 600 }, { "grain", 200 } };
        settings.insert (settings.end(), extra.begin(), extra.end());
        auto node = makeNode (settings, 8000.0);
        auto buffer = stereoNoise (12000, 5);
        run (*node, buffer, 256);
        return buffer;
    }
};

TEST_P (ShimmerParamRange, OutOfRangeValuesActAsTheirClampedValues)
{
    const auto row = lab::ShimmerNode().params()[(size_t) GetParam()];
    SCOPED_TRACE (row.name);

    // "size" is bound by the sizemax of these renders.
    const float top = row.name == "size" ? 1000.0f : row.max;
    // Span is at least 1 so narrow rows are still pushed well outside their range: for diff, span
    // is 1 and the low test value is 0 - 10 = -10.
    const float span = std::max (1.0f, row.max - row.min);

    // Settings are applied after the base ones, so the tested row overrides them, including
    // sizemax when that row is tested.
    EXPECT_TRUE (bitIdentical (render ({ { row.name, row.min - 10.0f * span } }), render ({ { row.name, row.min } })));
    EXPECT_TRUE (bitIdentical (render ({ { row.name, row.max + 10.0f * span } }), render ({ { row.name, top } })));
}

TEST_P (ShimmerParamRange, NonFiniteValuesAreIgnored)
{
    const auto row = lab::ShimmerNode().params()[(size_t) GetParam()];
    SCOPED_TRACE (row.name);

    const auto untouched = render ({});

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
        EXPECT_TRUE (bitIdentical (render ({ { row.name, bad } }), untouched)) << bad;
}

// 26 is the number of rows in the parameter table, so each row is tested once.
INSTANTIATE_TEST_SUITE_P (AllRows, ShimmerParamRange, ::testing::Range (0, 26));

TEST (ShimmerRing, IndexesWrapIntoTheRingFromEitherSide)
{
    struct Case { int64_t index; int length; int expected; };
    // Negative indices wrap from the top: -1 in 10 gives 9 and -11 gives 9. The last two cases use
    // 64-bit indices beyond the int range, at the lengths of a 16 s loop and the allpass lines at
    // 48 kHz.
    const Case cases[] = {
        { 0, 10, 0 }, { 9, 10, 9 }, { 10, 10, 0 }, { 25, 10, 5 }, { -1, 10, 9 }, { -10, 10, 0 },
        { -11, 10, 9 }, { -2000000005, 961480, 961480 - (2000000005 % 961480) }, { 3000000000LL, 7401, (int) (3000000000LL % 7401) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lab::shimmermath::wrapIndex (c.index, c.length), c.expected) << c.index << " in " << c.length;
}

//==============================================================================
TEST (ShimmerNode, PrepareSizesTheLoopFromSizemaxAndTheRate)
{
    struct Case { double rate; int loop; };

    // The loop length grows with the rate: 961480 at 48 kHz is 48 samples per ms over 20030 ms
    // plus 40, as in the reference model's formula with the default sizemax of 16000.
    for (const auto& c : { Case { 44100.0, 883363 }, Case { 48000.0, 961480 }, Case { 96000.0, 1922920 } })
    {
        lab::ShimmerNode node;
        node.prepare ({ c.rate, 512, 2 });
        EXPECT_EQ (node.loopLength, c.loop) << c.rate;
        EXPECT_EQ (node.loopBuffer.getNumSamples(), c.loop);
        EXPECT_EQ (node.loopBuffer.getNumChannels(), 2);
    }

    lab::ShimmerNode node;
    node.prepare ({ 48000.0, 512, 2 });
    // 7401 is the longest allpass delay, 7397, plus 4 guard samples.
    EXPECT_EQ (node.allpassLength, 7401);
    // 2880 samples is 60 ms at 48 kHz. The head placement bounds below are built on this interval.
    EXPECT_EQ (node.controlInterval, 2880.0);

    // The second row is the first scaled by 1.17, then rounded up: 13.7 ms is 658 samples on
    // channel 0, and 13.7 × 1.17 ms is 770 on channel 1.
    const int delays[2][6] = { { 658, 1148, 1983, 3221, 4671, 6322 }, { 770, 1343, 2320, 3769, 5465, 7397 } };
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 6; ++s)
            EXPECT_EQ (node.allpassDelay[c][s], delays[c][s]);
}

TEST (ShimmerNode, AnAbsurdRateFailsLikeAnAllocationAndLeavesTheNodeAsItWas)
{
    auto node = makeNode ({ { "sizemax", 100 } });
    const int length = node->loopLength;
    // The rate asks for a loop too large to allocate. The node must throw std::bad_alloc and keep
    // its previous loop length and rate, so a failed prepare leaves it usable.
    EXPECT_THROW (node->prepare ({ 1e12, 512, 2 }), std::bad_alloc);
    EXPECT_EQ (node->loopLength, length);
    EXPECT_EQ (node->sampleRate, 48000.0);
}

TEST (ShimmerNode, PrepareClampsTheChannelCount)
{
    // Requests of 0 are raised to 1 and requests above 2 are capped at 2. The loop buffer keeps
    // two channels in every case.
    for (auto [requested, prepared] : { std::pair { 0, 1 }, std::pair { 1, 1 }, std::pair { 2, 2 }, std::pair { 6, 2 } })
    {
        lab::ShimmerNode node;
        node.setParam ("sizemax", 100.0f);
        node.prepare ({ 48000.0, 512, (juce::uint32) requested });
        EXPECT_EQ (node.numChannels, prepared);
        EXPECT_EQ (node.loopBuffer.getNumChannels(), 2);
    }
}

TEST (ShimmerNode, LoopFiltersClampTheirDesignFrequency)
{
    auto node = makeNode ({ { "sizemax", 100 }, { "tone", 16000 }, { "low", 20 } }, 22050.0);
    // designedToneHz reports the requested 16000 Hz, while the filter itself is designed at 0.49 ×
    // 22050 = 10804.5 Hz, below Nyquist.
    EXPECT_DOUBLE_EQ (node->designedToneHz, 16000.0);

    // Bilinear prewarp, k = tan(pi f / fs). The low-pass pole a1 = (k - 1)/(k + 1) uses the
    // clamped frequency.
    const double kt = std::tan (10804.5 * M_PI / 22050.0);
    EXPECT_DOUBLE_EQ (node->loopLowPass[0].a1, (kt - 1.0) / (kt + 1.0));

    auto other = makeNode ({ { "sizemax", 100 }, { "low", 20 } }, 48000.0);
    const double kl = std::tan (20.0 * M_PI / 48000.0);
    EXPECT_DOUBLE_EQ (other->loopHighPass[1].b0, 1.0 / (1.0 + kl));
}

TEST (ShimmerNode, ResetPlacesHeadsWithinTheEarlyWindow)
{
    for (float scatter : { 1.0f, 0.0f })
    {
        auto node = makeNode ({ { "scat", scatter } });

        for (int c = 0; c < 2; ++c)
        {
            for (int h = 0; h < 8; ++h)
            {
                // With the loop still empty, offsets fall between 2880 + 8 and 2 × 2880 + 8
                // samples, whatever the scatter. The scatter only moves the lower bound when the
                // span is short.
                EXPECT_GE (node->headOffset[c][h], 2888);
                EXPECT_LE (node->headOffset[c][h], 5768);
            }

            for (int v = 0; v < 2; ++v)
                for (int t = 0; t < 2; ++t)
                {
                    EXPECT_GE (node->tapOffset[c][v][t], 2888);
                    EXPECT_LE (node->tapOffset[c][v][t], 5768);
                }
        }
    }
}

TEST (ShimmerNode, EmptyBlocksChangeNothing)
{
    auto node = makeNode (chainSettings);
    auto buffer = stereoNoise (1000, 3);
    run (*node, buffer, 1000);

    // Snapshot of the state that any processed sample would change: write position, grain phase,
    // random generator, input follower and fast-path counter.
    const auto before = std::make_tuple (node->writePos, node->grainPhase, node->rngState, node->inLevel, node->fastSampleCount);
    juce::AudioBuffer<float> empty (2, 0);
    // Both a zero-length block and a block with no channels must return without touching any of
    // that state.
    node->process (juce::dsp::AudioBlock<float> (empty));
    juce::AudioBuffer<float> noChannels (0, 64);
    node->process (juce::dsp::AudioBlock<float> (noChannels));
    EXPECT_EQ (before, std::make_tuple (node->writePos, node->grainPhase, node->rngState, node->inLevel, node->fastSampleCount));
}

//==============================================================================
// Settings under which the node must stay exactly silent on silence and finite on anything.
const Settings stressSettings[] = {
    {},
    chainSettings,
    { { "fb", 4 }, { "gain", 32 }, { "ceil", 1 } },
    { { "fb", 4 }, { "ceil", 0 }, { "gain", 32 }, { "fast", 1 }, { "shim2", 0 } },
    { { "mix", 0 }, { "crest", 0 } },
    { { "keep", 0 }, { "shim", 0 }, { "shim2", 0 } },
    { { "semi", -24 }, { "semi2", 24 }, { "shim2", 1 }, { "in", 0 }, { "feed", 0.5f }, { "hold", 1 } },
    { { "scat", 0 }, { "size", 20 }, { "grain", 40 }, { "win", 20 }, { "xfade", 2 }, { "diff", 0.85f }, { "wide", 0.5f } },
};

class ShimmerStress : public ::testing::TestWithParam<size_t> {};

TEST_P (ShimmerStress, SilenceAfterResetStaysExactlyZero)
{
    auto settings = stressSettings[GetParam()];
    // sizemax goes first so that row values such as size 20 are clamped against it and not against
    // the default.
    settings.insert (settings.begin(), { "sizemax", 2000 });
    auto node = makeNode (settings);

    // Sound first, then a reset: nothing of it may survive.
    auto noise = stereoNoise (20000, 9);
    run (*node, noise, 512);
    // reset() must clear the loop, filters, allpasses and followers, since any leftover state
    // would leak into the silence that follows.
    node->reset();

    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    // 48000 samples cover a full second, well past the 2000 ms... within the 2 s loop, so every
    // head and tap reads positions written after the reset.
    run (*node, silence, 480);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < silence.getNumSamples(); ++i)
            ASSERT_EQ (silence.getSample (c, i), 0.0f) << "channel " << c << " sample " << i;
}

TEST_P (ShimmerStress, HostileInputStaysFiniteAndBounded)
{
    auto settings = stressSettings[GetParam()];
    settings.insert (settings.begin(), { "sizemax", 2000 });
    auto node = makeNode (settings);

    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f };
    auto buffer = stereoNoise (96000, 21, 1.0f);

    // Every 97th sample goes in turn to channel 0 or 1 and cycles through NaN, +inf, -inf and
    // ±1e30, so each kind of value reaches both channels.
    for (int i = 0; i < buffer.getNumSamples(); i += 97)
        buffer.setSample ((i / 97) % 2, i, specials[(size_t) (i / 97) % std::size (specials)]);

    run (*node, buffer, 333);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (c, i);
            // The bound of 2 matches the ceiling that the reference model's soft limit approaches
            // but never reaches.
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 2.0f) << "channel " << c << " sample " << i << " = " << v;
        }

    EXPECT_TRUE (std::isfinite (node->inLevel) && std::isfinite (node->outLevel) && std::isfinite (node->peakLevel));
}

INSTANTIATE_TEST_SUITE_P (Settings, ShimmerStress, ::testing::Range<size_t> (0, std::size (stressSettings)));

TEST (ShimmerNode, OutputStartsSilentForTheShortestOffset)
{
    for (bool fast : { false, true })
    {
        auto node = makeNode ({ { "sizemax", 2000 }, { "size", 2000 }, { "fast", fast ? 1.0f : 0.0f } });
        // Read before processing, because heads and taps are placed again as the loop fills and
        // plays.
        const int quiet[2] = { minimumOffset (*node, 0), minimumOffset (*node, 1) };

        auto buffer = stereoNoise (24000, 33);
        run (*node, buffer, 512);

        for (int c = 0; c < 2; ++c)
        {
            // The mix defaults to 1, so there is no dry signal. Until the loop has been written as
            // far as the nearest read position, every output sample must be exactly zero.
            for (int i = 0; i < quiet[c]; ++i)
                ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "fast " << fast << " channel " << c << " sample " << i;

            // After that window, the loop must actually be heard.
            EXPECT_GT (testsupport::rms (buffer.getReadPointer (c) + quiet[c], buffer.getNumSamples() - quiet[c]), 1e-4);
        }
    }
}

TEST (ShimmerNode, NonFiniteInputLeavesZerosAndTheFollowersRecover)
{
    auto node = makeNode ({ { "sizemax", 1000 }, { "size", 1000 } });
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 0, std::numeric_limits<float>::infinity());
    run (*node, buffer, 64);

    // A non-finite input sample is written into the loop as 0 and gives 0 at the output. It is not
    // propagated.
    EXPECT_EQ (node->loopBuffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (node->loopBuffer.getSample (1, 0), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);

    auto noise = stereoNoise (48000, 4);
    run (*node, noise, 512);
    // The input follower must leave 0 again once finite noise arrives, rather than staying stuck
    // after the bad sample.
    EXPECT_GT (node->inLevel, 0.01);
    EXPECT_GT (testsupport::rms (noise.getReadPointer (0) + 24000, 24000), 1e-4);
}

TEST (ShimmerNode, MonoBlockMirrorsTheLoopIntoTheSecondChannel)
{
    // Prepared for stereo but fed a mono block. The second loop channel must be a bit-exact copy
    // of the first, so a later stereo block finds both channels filled.
    auto node = makeNode ({ { "sizemax", 1000 }, { "size", 1000 } });
    auto mono = testsupport::toBuffer ({ testsupport::whiteNoise (30000, 8, 0.5f) });
    run (*node, mono, 300);

    const int L = node->loopLength;
    EXPECT_EQ (std::memcmp (node->loopBuffer.getReadPointer (0), node->loopBuffer.getReadPointer (1), sizeof (float) * (size_t) L), 0);
    EXPECT_GT (testsupport::rms (node->loopBuffer.getReadPointer (0), L), 1e-4);
}

//==============================================================================
TEST (ShimmerNode, FreshNodesAndResetsReplayBitIdentically)
{
    for (bool fast : { false, true })
    {
        Settings settings = chainSettings;
        // Appended after chainSettings, which already sets fast to 1, so this last entry decides
        // the path.
        settings.push_back ({ "fast", fast ? 1.0f : 0.0f });

        const auto input = stereoNoise (48000, 77);
        auto first = input, second = input, replay = input;

        auto a = makeNode (settings);
        auto b = makeNode (settings);
        run (*a, first, 512);
        run (*b, second, 512);
        EXPECT_TRUE (bitIdentical (first, second)) << "fast " << fast;

        // A reset must bring back the exact state of a freshly prepared node, including the random
        // generator's seed.
        a->reset();
        run (*a, replay, 512);
        EXPECT_TRUE (bitIdentical (first, replay)) << "fast " << fast;
    }
}

TEST (ShimmerNode, ProcessAndResetDoNotAllocate)
{
    for (bool fast : { false, true })
    {
        Settings settings = chainSettings;
        settings.push_back ({ "fast", fast ? 1.0f : 0.0f });
        auto node = makeNode (settings);
        auto buffer = stereoNoise (4096, 1);
        juce::dsp::AudioBlock<float> block (buffer);

        // Counts heap allocations inside this scope. Processing, setParam between blocks and reset
        // must all avoid the heap in both paths.
        testsupport::AllocationCounter counter;
        node->process (block.getSubBlock (0, 1000));
        node->setParam ("size", 1500.0f);
        node->process (block.getSubBlock (1000, 96));
        node->reset();
        node->process (block.getSubBlock (1096, 3000));
        EXPECT_EQ (counter.count(), 0) << "fast " << fast;
    }
}

//==============================================================================
// The loop reads back transposed: only one voice heard, no recirculation.
struct PitchCase
{
    // Only one of shim and shim2 is 1 in each case, so a single voice is heard. The expected
    // frequency is 440 × 2^(semitones/12).
    float shim, shim2, semi, semi2;
    double expected;
    bool fast;
};

class ShimmerPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P (ShimmerPitch, SineComesOutAtTheVoiceInterval)
{
    const auto c = GetParam();
    const double fs = 48000.0;
    // fb 0 and keep 0 remove recirculation and the grain heads. Wide-open filters and no diffusion
    // leave only the transposed read. The node is mono.
    auto node = makeNode ({ { "sizemax", 1000 }, { "size", 1000 }, { "fb", 0 }, { "keep", 0 }, { "shim", c.shim },
                            { "shim2", c.shim2 }, { "semi", c.semi }, { "semi2", c.semi2 }, { "low", 20 },
                            { "tone", 16000 }, { "diff", 0 }, { "fast", c.fast ? 1.0f : 0.0f } }, fs, 1);
    // Confirms the settings reach the path named in the case, so the two 880 Hz rows really test
    // different paths.
    ASSERT_EQ (node->fastPathApplies(), c.fast);

    auto buffer = testsupport::toBuffer ({ testsupport::sine (4 * 48000, 440.0, fs, 0.5f) });
    run (*node, buffer, 512);

    const float* out = buffer.getReadPointer (0);
    // Analyses seconds 2 to 4, after the loop has filled with the sine.
    const int start = 2 * 48000, length = 2 * 48000;
    const double wanted = testsupport::toneAmplitude (out, start, length, c.expected, fs);
    const double source = testsupport::toneAmplitude (out, start, length, 440.0, fs);

    // A ratio of 10 in amplitude is 20 dB.
    EXPECT_GT (wanted, 10.0 * source) << "the input's line must be at least 20 dB lower";

    // The strongest component between 300 Hz and 3 kHz is the transposed one.
    double best = 0.0, bestFrequency = 0.0;
    // Scans in 2.5 Hz steps over 0.5 s windows. The peak must land within 6 Hz of the expected
    // frequency.
    for (double f = 300.0; f < 3000.0; f += 2.5)
    {
        const double a = testsupport::toneAmplitude (out, start, 24000, f, fs);
        if (a > best) { best = a; bestFrequency = f; }
    }

    EXPECT_NEAR (bestFrequency, c.expected, 6.0);
}

// The test names come from the integer part of the frequency, for example to1318HzPerSample for 19
// semitones, which is about 1318.5 Hz.
INSTANTIATE_TEST_SUITE_P (Voices, ShimmerPitch, ::testing::Values (
    PitchCase { 1.0f, 0.0f, 12.0f, 19.0f, 880.0, false },
    PitchCase { 1.0f, 0.0f, 12.0f, 19.0f, 880.0, true },
    PitchCase { 0.0f, 1.0f, 12.0f, 19.0f, 440.0 * std::pow (2.0, 19.0 / 12.0), false },
    PitchCase { 1.0f, 0.0f, 7.0f, 19.0f, 440.0 * std::pow (2.0, 7.0 / 12.0), false }),
    [] (const auto& info) { return "to" + std::to_string ((int) info.param.expected) + "Hz" + (info.param.fast ? "Fast" : "PerSample"); });
