/*
 * Tests the shimmer stage and the K-weighted loudness tracker it relies on. The KWeighting tests
 * check the filter design, that the tracker settles to the loudness of a full-scale sine, and that
 * it recovers after NaN or infinite samples. The ShimmerStage tests build a Stage that owns the
 * node, the active flag, the dry buffer, the loudness scratch and the tracker, and feed it through
 * lab::processShimmerStage chunk by chunk. They check the bypass below a threshold amount, exact
 * silence, the node reset after a zero amount, the dry and wet gains for each amount, mono input,
 * recovery from non-finite samples, and that nothing allocates.
 */
#include <ShimmerStage.h>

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
    // The stage's parts as the chain holds them.
    struct Stage
    {
        lab::ShimmerNode shimmer;
        // Records whether the node ran on the previous chunk; a zero amount leaves it false, and
        // the restart test reads it to confirm the node was reset before it is used again.
        bool shimmerActive = false;
        // Always two channels wide, even when the stage is prepared for mono, and sized to
        // maxBlock.
        juce::AudioBuffer<float> shimmerDry;
        // Per-sample loudness scratch handed to the stage as a raw pointer, so it holds maxBlock
        // floats and no chunk may be longer than that.
        std::vector<float> loudness;
        lab::KWeighting kWeighting;

        explicit Stage (int maxBlock, double fs = 48000.0, int channels = 2)
        {
            // Parameters are set before prepare so every test starts from the same configuration;
            // identity tests change mix and crest afterwards.
            shimmer.setParam ("sizemax", 2000.0f);
            shimmer.setParam ("size", 2000.0f);
            shimmer.setParam ("fast", 1.0f);
            kWeighting.prepare (fs);
            shimmerDry.setSize (2, maxBlock);
            shimmerDry.clear();
            loudness.assign ((size_t) maxBlock, 0.0f);
            shimmer.prepare ({ fs, (juce::uint32) maxBlock, (juce::uint32) channels });
        }

        // Splits the buffer into chunks of at most chunk samples, with the last one shorter; for
        // example, 4800 samples in chunks of 512 gives nine full chunks and one of 192. Every test
        // keeps chunk at or below the maxBlock the Stage was built with.
        void process (float amount, juce::AudioBuffer<float>& buffer, int chunk)
        {
            // Flushes denormals for the whole run so that decaying filter tails do not fall into
            // slow denormal arithmetic.
            juce::ScopedNoDenormals noDenormals;
            juce::dsp::AudioBlock<float> whole (buffer);
            // The channel count is passed on separately; the mono test expects the result of the
            // one-channel tracker path.
            const int ch = buffer.getNumChannels();

            for (int start = 0; start < buffer.getNumSamples(); start += chunk)
            {
                const int n = std::min (chunk, buffer.getNumSamples() - start);
                lab::processShimmerStage (amount, whole.getSubBlock ((size_t) start, (size_t) n), ch, n,
                                          { shimmer, shimmerActive, shimmerDry, loudness.data(), kWeighting });
            }
        }
    };

    juce::AudioBuffer<float> stereoNoise (int n, uint32_t seed, float amplitude = 0.5f)
    {
        // The second seed is offset by 5 so the two channels differ while both stay reproducible
        // from one seed.
        return testsupport::toBuffer ({ testsupport::whiteNoise (n, seed, amplitude), testsupport::whiteNoise (n, seed + 5, amplitude) });
    }
}

TEST (KWeighting, DesignAt48kHzGivesTheBs1770Coefficients)
{
    // Compares the shelf and high-pass biquads at 48 kHz with fixed expected values to 1e-8; the
    // high-pass numerator must be exactly 1, -2, 1.
    const auto design = lab::designKWeighting (48000.0);
    EXPECT_NEAR (design.shelf.b0, 1.53512486, 1e-8);
    EXPECT_NEAR (design.shelf.b1, -2.69169619, 1e-8);
    EXPECT_NEAR (design.shelf.b2, 1.19839281, 1e-8);
    EXPECT_NEAR (design.shelf.a1, -1.69065929, 1e-8);
    EXPECT_NEAR (design.shelf.a2, 0.73248077, 1e-8);
    EXPECT_EQ (design.highPass.b0, 1.0);
    EXPECT_EQ (design.highPass.b1, -2.0);
    EXPECT_EQ (design.highPass.b2, 1.0);
    EXPECT_NEAR (design.highPass.a1, -1.99004745, 1e-8);
    EXPECT_NEAR (design.highPass.a2, 0.99007225, 1e-8);
}

TEST (KWeighting, InvalidRatesStillDesignFiniteFilters)
{
    // Zero, negative, NaN and infinite rates must still give finite coefficients and a positive
    // smoothing coefficient, so a bad prepare cannot poison later processing.
    for (double fs : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        lab::KWeighting tracker;
        tracker.prepare (fs);
        EXPECT_TRUE (std::isfinite (tracker.shelf.left.a1) && std::isfinite (tracker.highPass.right.a2)) << fs;
        EXPECT_TRUE (std::isfinite (tracker.coefficient) && tracker.coefficient > 0.0f) << fs;
    }
}

// A full-scale 997 Hz sine reads -3.01 LKFS, that is a K-weighted mean square of
// 10^((-3.01 + 0.691) / 10). Both forms of the tracker must settle there (6 s time constant).
TEST (KWeighting, FullScaleSineSettlesAtItsLoudness)
{
    const double fs = 48000.0;
    const auto tone = testsupport::sine (40 * 48000, 997.0, fs);
    // About 0.586: -3.01 + 0.691 = -2.319 dB, divided by 10 and raised as a power of ten.
    const double expected = std::pow (10.0, (-3.01 + 0.691) / 10.0);

    lab::KWeighting stereo, mono;
    stereo.prepare (fs);
    mono.prepare (fs);
    std::vector<float> rms (tone.size());

    // 40 s is about 6.7 time constants, so the remaining gap to the target is near e^-6.7, about
    // 0.13 percent, well inside the 1 percent tolerance.
    stereo.processStereo (tone.data(), tone.data(), (int) tone.size(), rms.data());
    mono.processMono (tone.data(), (int) tone.size(), nullptr);

    EXPECT_NEAR (stereo.meanSquare, expected, expected * 0.01);
    EXPECT_NEAR (mono.meanSquare, expected, expected * 0.01);
    // The last per-sample value written by processStereo must equal the square root of the final
    // mean square.
    EXPECT_FLOAT_EQ (rms.back(), (float) std::sqrt (stereo.meanSquare));

    // After 6 s the mean square has covered 1 - 1/e of the way.
    lab::KWeighting partial;
    partial.prepare (fs);
    partial.processMono (tone.data(), 6 * 48000, nullptr);
    // 6 s at 48 kHz is one time constant, so starting from zero the ratio should be about 0.632.
    EXPECT_NEAR (partial.meanSquare / expected, 1.0 - std::exp (-1.0), 0.01);
}

TEST (KWeighting, RestartsAfterANonFiniteSample)
{
    lab::KWeighting tracker;
    tracker.prepare (48000.0);
    auto noise = testsupport::whiteNoise (48000, 3, 0.5f);
    // One NaN and one infinity well inside the second of noise, leaving plenty of clean signal
    // afterwards.
    noise[1000] = std::numeric_limits<float>::quiet_NaN();
    noise[2000] = std::numeric_limits<float>::infinity();
    std::vector<float> rms (noise.size());

    tracker.processStereo (noise.data(), noise.data(), (int) noise.size(), rms.data());

    EXPECT_TRUE (std::isfinite (tracker.meanSquare));
    // A final level above 0.01 shows the tracker resumed after the bad samples instead of staying
    // stuck.
    EXPECT_GT (rms.back(), 0.01f);

    for (float v : rms)
        ASSERT_TRUE (std::isfinite (v));
}

//==============================================================================
TEST (ShimmerStage, BelowTheThresholdTheAudioIsUntouchedButLoudnessFollows)
{
    Stage stage (512);
    const auto input = stereoNoise (4800, 44);
    auto buffer = input;
    // 0.00005 is below the stage's threshold: the buffer must stay bit-identical, yet the tracker
    // still gathers loudness while the node's write position stays at 0.
    stage.process (0.00005f, buffer, 512);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), sizeof (float) * 4800), 0);

    EXPECT_GT (stage.kWeighting.meanSquare, 0.0);
    EXPECT_FALSE (stage.shimmerActive);
    EXPECT_EQ (stage.shimmer.writePos, 0) << "the node does not run";
}

TEST (ShimmerStage, SilentInputGivesExactZeros)
{
    for (float amount : { 0.5f, 1.0f })
    {
        Stage stage (512);
        juce::AudioBuffer<float> buffer (2, 96000);
        buffer.clear();
        // 96000 zero samples at both amounts must come out as exact zeros, not tiny residues.
        stage.process (amount, buffer, 512);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (c, i), 0.0f) << amount;
    }
}

TEST (ShimmerStage, ComingBackFromZeroResetsTheNodeFirst)
{
    Stage stage (512);
    auto noise = stereoNoise (4096, 8);
    stage.process (0.5f, noise, 512);
    // The write position counts processed samples: eight chunks of 512 give 4096.
    EXPECT_EQ (stage.shimmer.writePos, 4096);

    auto pause = stereoNoise (512, 9);
    stage.process (0.0f, pause, 512);
    EXPECT_FALSE (stage.shimmerActive);

    auto again = stereoNoise (100, 10);
    // A write position and fill count of 100 after one 100-sample chunk show that the node was
    // reset first rather than continuing from 4096.
    stage.process (0.5f, again, 100);
    EXPECT_TRUE (stage.shimmerActive);
    EXPECT_EQ (stage.shimmer.writePos, 100);
    EXPECT_EQ (stage.shimmer.fillCount, 100.0);
}

// With the node reduced to an identity (mix 0, no crest ceiling), the stage output is the
// input times (loudness x wet gain + dry gain).
struct BlendCase { float amount; double dryGain, wetGain; };

class ShimmerStageBlend : public ::testing::TestWithParam<BlendCase> {};

TEST_P (ShimmerStageBlend, GainsFollowTheAmount)
{
    const auto c = GetParam();
    Stage stage (512);
    // Mix 0 and crest 0 reduce the node to an identity, so only the stage's own dry and wet gains
    // remain.
    stage.shimmer.setParam ("mix", 0.0f);
    stage.shimmer.setParam ("crest", 0.0f);

    const auto input = stereoNoise (48000, 61, 0.25f);
    auto buffer = input;
    stage.process (c.amount, buffer, 512);

    // A separate tracker fed the same input reproduces the per-sample loudness the stage used
    // internally.
    lab::KWeighting reference;
    reference.prepare (48000.0);
    std::vector<float> level (48000);
    reference.processStereo (input.getReadPointer (0), input.getReadPointer (1), 48000, level.data());

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; i += 7)
        {
            const double x = input.getSample (ch, i);
            const double expected = x * (level[(size_t) i] * c.wetGain + c.dryGain);
            // The tolerance is relative, 1e-5 of the expected value plus a small floor, so that
            // near-zero samples are not held to an impossible bound; every seventh sample is
            // checked.
            ASSERT_NEAR (buffer.getSample (ch, i), expected, 1e-5 * (std::abs (expected) + 1e-3)) << "sample " << i;
        }
}

// At amount 1 the dry gain is 0, so the output is only the loudness-scaled wet path; each test
// name is the amount times 100, for example amount25.
INSTANTIATE_TEST_SUITE_P (Amounts, ShimmerStageBlend, ::testing::Values (
    BlendCase { 0.25f, 0.992876838486922, 2.163130367073904 },
    BlendCase { 0.5f, 0.9408874118687268, 6.149590927246581 },
    BlendCase { 1.0f, 0.0, 18.15541031227306 }),
    [] (const auto& info) { return "amount" + std::to_string ((int) (info.param.amount * 100)); });

TEST (ShimmerStage, MonoUsesTheMonoTracker)
{
    // With one channel the reference uses processMono, and the expected gain is the amount-1 wet
    // gain with no dry part.
    Stage stage (256, 48000.0, 1);
    stage.shimmer.setParam ("mix", 0.0f);
    stage.shimmer.setParam ("crest", 0.0f);

    const auto input = testsupport::toBuffer ({ testsupport::whiteNoise (4096, 2, 0.3f) });
    auto buffer = input;
    stage.process (1.0f, buffer, 256);

    lab::KWeighting reference;
    reference.prepare (48000.0);
    std::vector<float> level (4096);
    reference.processMono (input.getReadPointer (0), 4096, level.data());

    for (int i = 0; i < 4096; ++i)
    {
        const double expected = input.getSample (0, i) * level[(size_t) i] * 18.15541031227306;
        ASSERT_NEAR (buffer.getSample (0, i), expected, 1e-5 * (std::abs (expected) + 1e-3));
    }
}

TEST (ShimmerStage, ANonFiniteSampleDoesNotSilenceTheRest)
{
    Stage stage (512);
    auto buffer = stereoNoise (48000, 71);
    // A NaN on channel 0 and an infinity on channel 1; from sample 1024 on, every output must be
    // finite, and the second half must still carry signal with an RMS above 0.05.
    buffer.setSample (0, 300, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 700, std::numeric_limits<float>::infinity());
    stage.process (0.5f, buffer, 512);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 1024; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << "channel " << c << " sample " << i;

        EXPECT_GT (testsupport::rms (buffer.getReadPointer (c) + 24000, 24000), 0.05);
    }
}

TEST (ShimmerStage, DoesNotAllocate)
{
    Stage stage (512);
    auto buffer = stereoNoise (2048, 4);
    juce::dsp::AudioBlock<float> block (buffer);

    testsupport::AllocationCounter counter;
    // Alternating zero and non-zero amounts runs both the bypass and the reset-on-return path
    // while the allocation counter is active.
    for (float amount : { 0.0f, 0.7f, 0.0f, 1.0f })
        lab::processShimmerStage (amount, block.getSubBlock (0, 512), 2, 512,
                                  { stage.shimmer, stage.shimmerActive, stage.shimmerDry, stage.loudness.data(), stage.kWeighting });
    EXPECT_EQ (counter.count(), 0);
}
