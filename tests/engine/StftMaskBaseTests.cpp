/*
 * Tests the STFT mask base through ConstantMaskNode, a subclass whose mask gives the same gain in
 * every bin, so each output can be predicted from the input. Parameters go through setParam into
 * the base's setters, configure applies a Settings row and then prepares, and run feeds vectors
 * through process in place, block by block. The tables check FFT size, hop, spread and latency.
 * Later tests check that a mask of ones reproduces the delayed input, and they also cover mix, the
 * second output, the output limit, energy matching, non-finite input, staggered frames, the eco
 * skip, the frame counter, unprepared or surplus channels and allocation.
 */
#include <StftMaskBase.h>
#include <ParamUtils.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
    // The smallest mask node there is: the same gain in every bin.
    class ConstantMaskNode : public lab::StftMaskBase
    {
    public:
        // Gain written into every bin; a value of 1 makes the node an identity apart from its
        // latency.
        float maskValue = 1.0f;
        // Returned from numMaskSteps; the staggered and allocation tests raise it above 1.
        int steps = 1;
        // Counts computeMask calls so a test can see one mask per frame, including frames during
        // silence.
        int masksComputed = 0;

        const char* id() const override { return "constant"; }

        void setParam (const std::string& name, float value) override
        {
            // Each name routes to one base setter; kt and look go through lab::toIntSetting
            // together with their current value, and unknown names are ignored.
            if (name == "size")        setSizeParam (value);
            else if (name == "kt")     setHistoryParam (lab::toIntSetting (value, historyParam));
            else if (name == "look")   setLookParam (lab::toIntSetting (value, lookParam));
            else if (name == "ovl")    setOverlapParam (value);
            else if (name == "off")    setOffsetParam (value);
            else if (name == "spread") setSpreadParam (value);
            else if (name == "mix")    setMixAmount (value);
            else if (name == "even")   setEvenAmount (value);
            else if (name == "eco")    setEcoEnabled (value);
        }

        // Reads the per-channel energy-matching gain held by the base; the energy tests bound it
        // after every block.
        float wetGain (int channel) const { return channelStates[static_cast<size_t> (channel)].wetGain; }
        // Writes the protected frame counter directly so the saturation test can start two frames
        // below INT_MAX.
        void setFrameCount (int value) { frameCount = value; }

    protected:
        void computeMask (float* m) override
        {
            // Fills numBins values, that is fftSize / 2 + 1, for example 1025 for a 2048-point
            // FFT.
            std::fill_n (m, numBins, maskValue);
            ++masksComputed;
        }

        int numMaskSteps() const override { return steps; }
    };

    struct Settings
    {
        // The field order fixes the meaning of the positional initialisers in the tables: { 1024,
        // 2, 3, 1, 128 } means size 1024, ovl 2, kt 3, look 1, spread 128 and off 0.
        float size = 2048, ovl = 4, kt = 1, look = 0, spread = 0, off = 0;
    };

    void configure (ConstantMaskNode& node, const Settings& s, double sampleRate = 48000.0, int channels = 2)
    {
        // Every parameter is set before prepare; prepare then gets the sample rate, a maximum
        // block of 512 and the channel count.
        node.setParam ("size", s.size);
        node.setParam ("ovl", s.ovl);
        node.setParam ("kt", s.kt);
        node.setParam ("look", s.look);
        node.setParam ("spread", s.spread);
        node.setParam ("off", s.off);
        node.prepare ({ sampleRate, 512, static_cast<juce::uint32> (channels) });
    }

    std::vector<std::vector<float>> noise (int channels, int samples, unsigned seed, float amplitude = 1.0f)
    {
        // A seeded generator makes the same seed give the same signal, so two nodes compared
        // sample for sample see identical input.
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        std::vector<std::vector<float>> out (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (samples)));

        for (auto& channel : out)
            for (auto& x : channel)
                x = dist (rng);

        return out;
    }

    // Runs the signal through the node in place, in blocks of the given size.
    void run (lab::Node& node, std::vector<std::vector<float>>& signal, int blockSize)
    {
        // The length comes from channel 0, so at least one channel is needed and all channels must
        // be equally long.
        const auto total = static_cast<int> (signal[0].size());
        std::vector<float*> pointers;
        for (auto& channel : signal)
            pointers.push_back (channel.data());

        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            // Each block views the same channel pointers at an offset, so the node overwrites
            // signal in place; the last block may be shorter.
            juce::dsp::AudioBlock<float> block (pointers.data(), pointers.size(), static_cast<size_t> (start), static_cast<size_t> (n));
            node.process (block);
        }
    }

    float delayedInput (const std::vector<std::vector<float>>& input, size_t c, int i, int delay)
    {
        // The identity expectation: zeros for the first delay samples, then the input shifted by
        // delay.
        return i >= delay ? input[c][static_cast<size_t> (i - delay)] : 0.0f;
    }

    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        // Accumulates in double over [from, to); to must be greater than from.
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += static_cast<double> (x[i]) * x[i];
        return std::sqrt (sum / static_cast<double> (to - from));
    }
}

//==============================================================================
struct LatencyRow
{
    // Expected FFT size, hop size, spread in samples and latency for the given settings.
    Settings settings;
    int fftSize, hopSize, spread, latency;
};

class StftLatency : public testing::TestWithParam<LatencyRow> {};

TEST_P (StftLatency, FollowsSizeOverlapLookAndSpread)
{
    const auto row = GetParam();
    ConstantMaskNode node;
    configure (node, row.settings);

    EXPECT_EQ (node.getFftSize(), row.fftSize);
    EXPECT_EQ (node.getHopSize(), row.hopSize);
    EXPECT_EQ (node.getSpreadSamples(), row.spread);
    EXPECT_EQ (node.getLatencySamples(), row.latency);
    EXPECT_EQ (node.getNumBins(), row.fftSize / 2 + 1);
}

// Worked rows: { 2048, 2, 9, 4 } gives hop 1024 and latency 2048 + 4 x 1024 = 6144. Sizes come out
// as powers of two: 2896 goes to 2048, 3000 to 4096, 100 to 512 and 20000 to 16384. ovl 3 behaves
// as 4, while 1 and -7 behave as 2. At hop 512, a spread of 100 becomes 64 and any spread from 512
// up becomes 448. The resulting spread adds directly to the latency.
INSTANTIATE_TEST_SUITE_P (Table, StftLatency, testing::Values (
    LatencyRow { {}, 2048, 512, 0, 2048 },
    LatencyRow { { 2048, 2, 9, 4 }, 2048, 1024, 0, 6144 },
    LatencyRow { { 4096, 2 }, 4096, 2048, 0, 4096 },
    LatencyRow { { 100 }, 512, 128, 0, 512 },
    LatencyRow { { 20000 }, 16384, 4096, 0, 16384 },
    LatencyRow { { 3000 }, 4096, 1024, 0, 4096 },
    LatencyRow { { 2896 }, 2048, 512, 0, 2048 },
    LatencyRow { { 2048, 3 }, 2048, 512, 0, 2048 },
    LatencyRow { { 2048, 1 }, 2048, 1024, 0, 2048 },
    LatencyRow { { 2048, -7 }, 2048, 1024, 0, 2048 },
    LatencyRow { { 2048, 4, 1, 0, 100 }, 2048, 512, 64, 2112 },
    LatencyRow { { 2048, 4, 1, 0, -5 }, 2048, 512, 0, 2048 },
    LatencyRow { { 2048, 4, 1, 0, 512 }, 2048, 512, 448, 2496 },
    LatencyRow { { 2048, 4, 1, 0, 100000 }, 2048, 512, 448, 2496 },
    LatencyRow { { 2048, 4, 5, 9 }, 2048, 512, 0, 2048 + 4 * 512 },     // look bounded to kt - 1
    LatencyRow { { 2048, 4, 0, 3 }, 2048, 512, 0, 2048 },               // kt below 1 acts as 1
    LatencyRow { { 1024, 2, 3, 1, 300, 700 }, 1024, 512, 256, 1024 + 512 + 256 },
    LatencyRow { { 2048, 4, 1, 0, 0, 5000 }, 2048, 512, 0, 2048 }));    // "off" leaves it unchanged

TEST (StftMaskBase, NonFiniteSizeIsIgnored)
{
    // NaN size, infinite spread and NaN overlap are each ignored, which leaves the earlier size
    // 4096 and the node's starting overlap, hence hop 1024 and spread 0.
    ConstantMaskNode node;
    node.setParam ("size", 4096.0f);
    node.setParam ("size", std::numeric_limits<float>::quiet_NaN());
    node.setParam ("spread", std::numeric_limits<float>::infinity());
    node.setParam ("ovl", std::numeric_limits<float>::quiet_NaN());
    node.prepare ({ 48000.0, 512, 2 });

    EXPECT_EQ (node.getFftSize(), 4096);
    EXPECT_EQ (node.getHopSize(), 1024);
    EXPECT_EQ (node.getSpreadSamples(), 0);
}

//==============================================================================
struct IdentityRow
{
    Settings settings;
    // Block length handed to run; values such as 1, 333 and 1000 do not line up with the hop,
    // which checks that framing does not depend on block boundaries.
    int blockSize;
};

class StftIdentity : public testing::TestWithParam<IdentityRow> {};

TEST_P (StftIdentity, MaskOfOnesGivesTheDelayedInput)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    ConstantMaskNode node;
    configure (node, row.settings);
    const int latency = node.getLatencySamples();

    // Six 2048-sample stretches beyond the latency, so many full frames are compared and not just
    // the start-up.
    const auto input = noise (2, latency + 6 * 2048, 3);
    auto output = input;
    run (node, output, row.blockSize);

    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < static_cast<int> (input[c].size()); ++i)
            ASSERT_NEAR (output[c][static_cast<size_t> (i)], delayedInput (input, c, i, latency), 2.0e-5f)
                << "channel " << c << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Table, StftIdentity, testing::Values (
    IdentityRow { {}, 512 },
    IdentityRow { { 2048, 2, 9, 4 }, 333 },
    IdentityRow { { 1024, 4, 3, 2, 128, 77 }, 1 },
    IdentityRow { { 1024, 2, 1, 0, 256, 500 }, 1000 },
    IdentityRow { { 512, 4, 5, 4, 64, 127 }, 64 },
    IdentityRow { { 4096, 2, 1, 0, 0, 384 }, 4096 }));

TEST (StftMaskBase, MixZeroIsTheDelayedInputBitForBit)
{
    // With mix 0 the delayed dry path must be exact bit for bit, even with a 0.3 mask and energy
    // matching on.
    for (const Settings& s : { Settings {}, Settings { 1024, 2, 3, 2, 192, 5 } })
    {
        ConstantMaskNode node;
        node.maskValue = 0.3f;
        node.setParam ("mix", 0.0f);
        node.setParam ("even", 1.0f);
        configure (node, s);
        const int latency = node.getLatencySamples();

        const auto input = noise (2, latency + 5000, 4);
        auto output = input;
        run (node, output, 100);

        for (size_t c = 0; c < 2; ++c)
            for (int i = 0; i < static_cast<int> (input[c].size()); ++i)
                ASSERT_EQ (output[c][static_cast<size_t> (i)], delayedInput (input, c, i, latency)) << i;
    }
}

TEST (StftMaskBase, SecondOutputAddsBackToTheDelayedInput)
{
    const juce::ScopedNoDenormals noDenormals;

    for (const Settings& s : { Settings {}, Settings { 1024, 2, 3, 1, 128 } })
    {
        ConstantMaskNode node;
        node.maskValue = 0.3f;
        configure (node, s);
        const int latency = node.getLatencySamples();

        const auto input = noise (2, latency + 6000, 8);
        auto output = input;
        // rest collects the second output; the assertion below requires output plus rest to equal
        // the delayed input.
        std::vector<std::vector<float>> rest (2, std::vector<float> (input[0].size()));

        // The second output is written at the block's own indexes: attach it per block.
        const int blockSize = 256;
        std::vector<float*> pointers { output[0].data(), output[1].data() };

        for (int start = 0; start < static_cast<int> (input[0].size()); start += blockSize)
        {
            const int n = std::min (blockSize, static_cast<int> (input[0].size()) - start);
            float* restPointers[] = { rest[0].data() + start, rest[1].data() + start };
            node.setSecondOutput (restPointers);
            node.process (juce::dsp::AudioBlock<float> (pointers.data(), 2, static_cast<size_t> (start), static_cast<size_t> (n)));
        }

        // Detaches the pointers before the storage of rest goes out of scope at the end of the
        // iteration.
        node.setSecondOutput (nullptr);
        double restEnergy = 0.0;

        for (size_t c = 0; c < 2; ++c)
            for (int i = 0; i < static_cast<int> (input[c].size()); ++i)
            {
                const auto k = static_cast<size_t> (i);
                ASSERT_NEAR (output[c][k] + rest[c][k], delayedInput (input, c, i, latency), 3.0e-5f) << i;
                restEnergy += rest[c][k] * rest[c][k];
            }

        // Energy above 100 shows the second output really carries what the 0.3 mask takes out,
        // rather than zeros.
        EXPECT_GT (restEnergy, 100.0);
    }
}

TEST (StftMaskBase, OutputIsLimitedToEight)
{
    // Noise of amplitude 100 must peak at exactly 8 whether the wet path (mix 1) or the dry path
    // (mix 0) is heard.
    for (float mix : { 1.0f, 0.0f })
    {
        ConstantMaskNode node;
        node.setParam ("mix", mix);
        configure (node, Settings { 512 });

        const auto input = noise (1, 8000, 5, 100.0f);
        auto output = input;
        run (node, output, 512);

        float peak = 0.0f;
        for (float y : output[0])
            peak = std::max (peak, std::abs (y));

        EXPECT_EQ (peak, 8.0f) << mix;
    }
}

//==============================================================================
struct EnergyRow
{
    // Constant gain written into every bin.
    float mask;
    double expectedLevel;    // output level over input level once settled
};

class StftEnergyMatching : public testing::TestWithParam<EnergyRow> {};

TEST_P (StftEnergyMatching, SettlesToTwiceTheMaskAtMostUnity)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    const double fs = 8000.0;    // the trackers follow 2 seconds, so a low rate keeps this short

    ConstantMaskNode node;
    node.maskValue = row.mask;
    node.setParam ("even", 1.0f);
    // Size 512 gives FFT 512, hop 128 and latency 512, on one channel.
    configure (node, Settings { 512 }, fs, 1);

    const int total = static_cast<int> (30 * fs);
    const auto input = noise (1, total, 9);
    auto output = input;

    int start = 0;
    std::vector<float*> pointers { output[0].data() };

    // The gain stays within +-6 dB all the way.
    while (start < total)
    {
        // 64-sample blocks let the gain bounds be checked 125 times a second at 8 kHz.
        const int n = std::min (64, total - start);
        node.process (juce::dsp::AudioBlock<float> (pointers.data(), 1, static_cast<size_t> (start), static_cast<size_t> (n)));
        ASSERT_LE (node.wetGain (0), 2.0f + 1.0e-5f);
        ASSERT_GE (node.wetGain (0), 0.5f - 1.0e-5f);
        start += n;
    }

    const auto last = static_cast<size_t> (total);
    const auto from = last - static_cast<size_t> (2 * fs);
    // Compares the last 2 s of output with the input 512 samples earlier, matching the latency, so
    // both sides cover the same material.
    EXPECT_NEAR (rms (output[0], from, last) / rms (input[0], from - 512, last - 512), row.expectedLevel, 0.04);
}

// Twice the mask, capped at 1: 0.25 gives 0.5, 0.4 gives 0.8, and both 0.75 and 1 give 1.
INSTANTIATE_TEST_SUITE_P (Masks, StftEnergyMatching, testing::Values (
    EnergyRow { 0.25f, 0.5 }, EnergyRow { 0.4f, 0.8 }, EnergyRow { 0.75f, 1.0 }, EnergyRow { 1.0f, 1.0 }));

TEST (StftMaskBase, GainStaysAtOneWithAMaskOfOnes)
{
    ConstantMaskNode node;
    node.setParam ("even", 1.0f);
    configure (node, Settings { 512 }, 8000.0, 1);
    // 40000 samples is 5 s at 8 kHz; a mask of ones needs no correction, so the gain must end
    // within 0.01 of 1.
    auto signal = noise (1, 40000, 10);
    run (node, signal, 64);
    EXPECT_NEAR (node.wetGain (0), 1.0f, 0.01f);
}

TEST (StftMaskBase, HugeFiniteInputDoesNotSilenceTheNodeForEver)
{
    const juce::ScopedNoDenormals noDenormals;
    ConstantMaskNode node;
    node.maskValue = 0.5f;
    node.setParam ("even", 1.0f);
    configure (node, Settings { 512 }, 8000.0, 1);

    auto signal = noise (1, 80000, 11);
    // One sample at the largest finite float; the output must stay finite, and the last 10000
    // samples must regain at least a fifth of the input's RMS.
    signal[0][20000] = std::numeric_limits<float>::max();
    const auto input = signal;
    run (node, signal, 64);

    for (float y : signal[0])
        ASSERT_TRUE (std::isfinite (y));

    EXPECT_TRUE (std::isfinite (node.wetGain (0)));
    EXPECT_GT (rms (signal[0], 70000, 80000), 0.2 * rms (input[0], 70000, 80000));
}

TEST (StftMaskBase, NonFiniteInputIsProcessedAsZero)
{
    const juce::ScopedNoDenormals noDenormals;
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };

    auto withSpecials = noise (2, 12000, 12);
    auto withZeros = withSpecials;

    // 30 bad samples alternate channels and cycle through NaN, +inf and -inf at 100 + 397k, the
    // last at 11613, inside the 12000 samples; the reference copy has zeros at the same places.
    for (int k = 0; k < 30; ++k)
    {
        const auto c = static_cast<size_t> (k % 2);
        const auto i = static_cast<size_t> (100 + k * 397);
        withSpecials[c][i] = specials[k % 3];
        withZeros[c][i] = 0.0f;
    }

    for (const Settings& s : { Settings {}, Settings { 1024, 2, 3, 1, 128 } })
    {
        ConstantMaskNode a, b;
        a.maskValue = b.maskValue = 0.6f;
        a.setParam ("even", 1.0f);
        b.setParam ("even", 1.0f);
        configure (a, s);
        configure (b, s);

        auto outA = withSpecials;
        auto outB = withZeros;
        run (a, outA, 300);
        run (b, outB, 300);
        // Exact equality: a non-finite sample must behave as if it were zero.
        EXPECT_EQ (outA, outB);
    }
}

//==============================================================================
TEST (StftMaskBase, StaggeredOutputIsThePlainOutputShiftedByTheSpread)
{
    const juce::ScopedNoDenormals noDenormals;

    for (int steps : { 1, 3, 7 })
    {
        ConstantMaskNode plain, staggered;
        plain.maskValue = staggered.maskValue = 0.45f;
        staggered.steps = steps;

        // With energy matching on, the staggered node's dry reference is its input of `spread`
        // samples ago, so its gain follows the plain node's shifted by the spread too.
        plain.setParam ("even", 1.0f);
        staggered.setParam ("even", 1.0f);
        configure (plain, Settings { 1024, 4, 3, 2 });
        configure (staggered, Settings { 1024, 4, 3, 2, 192 });
        const int spread = staggered.getSpreadSamples();
        ASSERT_EQ (spread, 192);
        // The spread only adds to the latency, so each staggered sample should match the plain one
        // spread samples earlier.
        ASSERT_EQ (staggered.getLatencySamples(), plain.getLatencySamples() + spread);

        auto input = noise (2, 60000, 13);
        auto a = input, b = input;
        run (plain, a, 97);
        run (staggered, b, 97);

        for (size_t c = 0; c < 2; ++c)
            for (size_t i = static_cast<size_t> (spread); i < b[c].size(); ++i)
                ASSERT_NEAR (b[c][i], a[c][i - static_cast<size_t> (spread)], 2.0e-6f) << "steps " << steps << ", sample " << i;

        // A gain above 1.2 shows energy matching is actively lifting the 0.45 mask, so the
        // matching holds while the gain is at work.
        EXPECT_GT (staggered.wetGain (0), 1.2f);
    }
}

TEST (StftMaskBase, EcoOnAndOffGiveIdenticalOutput)
{
    const juce::ScopedNoDenormals noDenormals;

    // Sound, a long silence (well past the skip threshold), sound again.
    auto input = noise (2, 60000, 14);
    // Zeros from sample 5000 to 45000, a 40000-sample gap.
    for (auto& channel : input)
        std::fill (channel.begin() + 5000, channel.begin() + 45000, 0.0f);

    for (const Settings& s : { Settings { 1024, 4, 5, 2 }, Settings { 1024, 2, 3, 1, 192 } })
    {
        ConstantMaskNode on, off;
        on.maskValue = off.maskValue = 0.7f;
        on.setParam ("even", 1.0f);
        off.setParam ("even", 1.0f);
        off.setParam ("eco", 0.0f);
        configure (on, s);
        configure (off, s);

        auto a = input, b = input;
        run (on, a, 128);
        run (off, b, 128);
        // Exact equality: skipping silent frames must not change any sample, and the RMS check
        // shows the sound after the silence is still processed.
        EXPECT_EQ (a, b);
        EXPECT_GT (rms (a[0], 50000, 60000), 0.1);
    }
}

TEST (StftMaskBase, MaskRunsOncePerPlainFrameSkippedOrNot)
{
    ConstantMaskNode node;
    // Size 512 at overlap 4 gives hop 128; with offset 28, 128 x 200 - 28 samples are expected to
    // complete exactly 200 frames.
    configure (node, Settings { 512, 4, 1, 0, 0, 28 });
    std::vector<std::vector<float>> silence (1, std::vector<float> (128 * 200 - 28, 0.0f));
    run (node, silence, 50);

    // Silence still gets one mask per frame: 200 calls and a frame count of 200.
    EXPECT_EQ (node.masksComputed, 200);
    EXPECT_EQ (node.getFrameCount(), 200);
}

TEST (StftMaskBase, FrameCountStopsAtItsLargestValue)
{
    ConstantMaskNode node;
    configure (node, Settings { 512 });
    // Ten hops of 128 starting from INT_MAX - 2 would overflow; the count must stop at INT_MAX.
    node.setFrameCount (INT_MAX - 2);
    auto signal = noise (1, 128 * 10, 15);
    run (node, signal, 128);
    EXPECT_EQ (node.getFrameCount(), INT_MAX);
}

TEST (StftMaskBase, UnpreparedOrSurplusChannelsAreLeftAlone)
{
    const auto input = noise (2, 3000, 16);

    // Never prepared, so process must leave the samples untouched.
    ConstantMaskNode unprepared;
    auto a = input;
    run (unprepared, a, 512);
    EXPECT_EQ (a, input);

    ConstantMaskNode mono;
    // Prepared for one channel but given two: channel 1 must pass unchanged while channel 0 is
    // processed.
    configure (mono, Settings {}, 48000.0, 1);
    auto b = input;
    run (mono, b, 512);
    EXPECT_EQ (b[1], input[1]);
    EXPECT_NE (b[0], input[0]);
}

TEST (StftMaskBase, ProcessAndResetAllocateNothing)
{
    for (const Settings& s : { Settings {}, Settings { 1024, 2, 3, 1, 192, 5 } })
    {
        ConstantMaskNode node;
        node.maskValue = 0.5f;
        node.steps = 3;
        node.setParam ("even", 1.0f);
        configure (node, s);
        auto signal = noise (2, 20000, 17);
        std::vector<float> rest0 (20000), rest1 (20000);
        float* restPointers[] = { rest0.data(), rest1.data() };
        std::vector<float*> pointers { signal[0].data(), signal[1].data() };
        // A single block covering all 20000 samples of both channels.
        const juce::dsp::AudioBlock<float> block (pointers.data(), 2, 20000);

        // Counts allocations from here on: process, reset, attaching a second output, a second
        // process and a mix change must all avoid the heap.
        const testsupport::AllocationCounter counter;
        node.process (block);
        node.reset();
        node.setSecondOutput (restPointers);
        node.process (block);
        node.setParam ("mix", 0.5f);
        EXPECT_EQ (counter.count(), 0);
    }
}
