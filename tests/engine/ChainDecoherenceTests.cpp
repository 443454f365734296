/*
 * Tests the chain's half-rate decoherence path, reached through ChainStageAccess, which calls
 * processDecoherence on a block directly. runStage feeds a stereo signal through that stage in
 * cycling chunk sizes and returns the processed copy. With both nodes' mix at 0 the stage only
 * delays and filters, so its output can be compared with the input shifted by stageDelay. The
 * tests check the latency against planChain, the half-band impulse shape, unity gain for a
 * constant, pass and stop bands, independence from chunking, mono chunks after stereo ones, block
 * sizes below one and allocation-free processing.
 */
#include <Chain.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace lab
{
    struct ChainStageAccess
    {
        static void decoherence (Chain& chain, const juce::dsp::AudioBlock<float>& block, int channels)
        {
            chain.processDecoherence (block, channels, (int) block.getNumSamples(), 0, 0);
        }
    };
}

namespace
{
    lab::ChainConfig halfRate (bool shortMode = false)
    {
        lab::ChainConfig config;
        config.latencyShort = shortMode;
        config.halfRateDecoh = true;
        return config;
    }

    // Runs a stereo signal through the chain's decoherence stage alone, in chunks whose sizes
    // cycle through `chunks`.
    std::vector<std::vector<float>> runStage (lab::Chain& chain, std::vector<std::vector<float>> signal,
                                              const std::vector<int>& chunks, int channels = 2)
    {
        // signal is a by-value copy, so processing writes into it in place and the caller's input
        // stays unchanged.
        float* pointers[2] = { signal[0].data(), signal[1].data() };
        const auto total = signal[0].size();

        for (size_t start = 0, k = 0; start < total; ++k)
        {
            // k walks round the chunk list and the last chunk is cut to what is left; chunks {5,
            // 6} over 96000 samples end on a 6.
            const auto n = std::min ((size_t) chunks[k % chunks.size()], total - start);
            // The block views the same two pointers from start for n samples; with channels = 1
            // the second channel's data is never touched.
            lab::ChainStageAccess::decoherence (chain, juce::dsp::AudioBlock<float> (pointers, (size_t) channels, start, n), channels);
            start += n;
        }

        return signal;
    }

    // A chain prepared for the half-rate path whose two decoherence nodes only delay (mix 0).
    void prepareDelayingStage (lab::Chain& chain)
    {
        chain.prepare (48000.0, 512, 2, halfRate());
        chain.decoh.setParam ("mix", 0.0f);
        chain.decoh2.setParam ("mix", 0.0f);
    }

    int stageDelay (const lab::Chain& chain)
    {
        // Node latencies count at half rate, so each of their samples is two at the full rate; the
        // 127 is the filter delay, the same term planChain adds for half rate.
        return 2 * (chain.decoh.getLatencySamples() + chain.decoh2.getLatencySamples()) + 127;
    }

    double sineGainDb (double hz)
    {
        lab::Chain chain;
        prepareDelayingStage (chain);
        const int delay = stageDelay (chain);
        std::vector<std::vector<float>> x (2, std::vector<float> (48000));

        for (size_t i = 0; i < x[0].size(); ++i)
            x[0][i] = x[1][i] = (float) std::sin (2.0 * M_PI * hz * (double) i / 48000.0);

        const auto y = runStage (chain, x, { 512 });
        double in = 0.0, out = 0.0;

        // Skipping 4000 samples past the delay leaves out the filters' start-up, and each output
        // sample is paired with the input sample delay earlier.
        for (size_t i = (size_t) delay + 4000; i < x[0].size(); ++i)
        {
            in += (double) x[0][i - (size_t) delay] * x[0][i - (size_t) delay];
            out += (double) y[0][i] * y[0][i];
        }

        // Output-to-input energy ratio in dB, so 0 means the sine passed at its own level.
        return 10.0 * std::log10 (out / in);
    }
}

struct HalfRateLatencyRow
{
    double rate;
    bool shortMode;
    int expected;
};

class ChainHalfRateLatency : public testing::TestWithParam<HalfRateLatencyRow> {};

TEST_P (ChainHalfRateLatency, SumsTheNodesAtHalfRateAndTheFilters)
{
    const auto row = GetParam();
    lab::Chain chain;
    chain.prepare (row.rate, 512, 2, halfRate (row.shortMode));
    EXPECT_EQ (chain.latencySamples, row.expected);
    // 14463 at 48 kHz is the 14336 built-in latency plus 127 for the filters; short mode gives
    // 8192 + 127 = 8319, and 96 kHz gives 28672 + 127 = 28799.
    EXPECT_EQ (chain.latencySamples, lab::planChain (row.rate, halfRate (row.shortMode)).totalLatency);
}

INSTANTIATE_TEST_SUITE_P (RatesAndModes, ChainHalfRateLatency, testing::Values (
    HalfRateLatencyRow { 48000.0, false, 14463 }, HalfRateLatencyRow { 48000.0, true, 8319 },
    HalfRateLatencyRow { 96000.0, false, 28799 }));

TEST (ChainHalfRate, AnImpulseComesOutWithTheHalfBandShape)
{
    lab::Chain chain;
    prepareDelayingStage (chain);
    const int delay = stageDelay (chain);
    const int at = 1000;
    std::vector<std::vector<float>> x (2, std::vector<float> ((size_t) (at + delay + 200), 0.0f));
    x[0][at] = x[1][at] = 1.0f;

    const auto y = runStage (chain, x, { 512 });
    // Expected output taps around the delayed impulse: 0.5 at the centre, symmetric, and zero at
    // ±2.
    const float shape[] = { -0.105f, 0.0f, 0.3179f, 0.5f, 0.3179f, 0.0f, -0.105f };

    for (int k = -3; k <= 3; ++k)
        EXPECT_NEAR (y[0][(size_t) (at + delay + k)], shape[k + 3], 1.0e-3f) << k;

    // Both channels got the same input, so any difference would mean the channels are processed
    // differently.
    EXPECT_EQ (y[0], y[1]);
}

TEST (ChainHalfRate, AConstantComesOutUnchanged)
{
    lab::Chain chain;
    prepareDelayingStage (chain);
    const int delay = stageDelay (chain);
    std::vector<std::vector<float>> x (2, std::vector<float> ((size_t) (delay + 3000), 1.0f));
    const auto y = runStage (chain, x, { 300 });

    // Past the start-up the combined filtering must have a gain of exactly 1 at DC, within 1e-6.
    for (size_t i = (size_t) delay + 200; i < y[0].size(); ++i)
        ASSERT_NEAR (y[0][i], 1.0f, 1.0e-6f) << i;
}

TEST (ChainHalfRate, KeepsTheLowerHalfBandAndRemovesTheUpper)
{
    // Half rate has its own Nyquist at 12 kHz; 5000 Hz, below it, must pass within 0.01 dB, and
    // 15000 Hz, above it, must fall below -70 dB.
    EXPECT_NEAR (sineGainDb (5000.0), 0.0, 0.01);
    EXPECT_LT (sineGainDb (15000.0), -70.0);
}

TEST (ChainHalfRate, OutputDoesNotDependOnTheChunks)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<std::vector<float>> x (2, std::vector<float> (48000 * 2));

    for (auto& ch : x)
        for (auto& v : ch)
            v = dist (rng);

    const auto runWith = [&] (const std::vector<int>& chunks) {
        lab::Chain chain;
        chain.prepare (48000.0, 512, 2, halfRate());
        chain.decoh.setParam ("t", 1.0f);
        return runStage (chain, x, chunks);
    };

    const auto reference = runWith ({ 512 });
    // The comparison is exact: one-sample chunks and odd sizes, which end between two half-rate
    // samples, must give the same bits as 512-sample chunks.
    EXPECT_EQ (runWith ({ 1 }), reference);
    EXPECT_EQ (runWith ({ 5, 6 }), reference);
    EXPECT_EQ (runWith ({ 511, 3, 64 }), reference);
}

TEST (ChainHalfRate, AMissingChannelDoesNotFeedTheNodesTheirOwnOutput)
{
    // Stereo sound, then a long stretch of mono chunks: the second channel of the half-rate
    // buffer still holds the nodes' last output, which must not go round again.
    lab::Chain chain;
    chain.prepare (48000.0, 512, 2, halfRate());
    std::mt19937 rng (6);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<std::vector<float>> sound (2, std::vector<float> (48000));

    for (auto& ch : sound)
        for (auto& v : ch)
            v = dist (rng);

    runStage (chain, sound, { 512 });
    // Eight seconds of silence with channels = 1, so only the first channel is processed and the
    // second keeps what the stereo run left.
    runStage (chain, std::vector<std::vector<float>> (2, std::vector<float> (48000 * 8, 0.0f)), { 512 }, 1);
    const auto after = runStage (chain, std::vector<std::vector<float>> (2, std::vector<float> (48000 * 2, 0.0f)), { 512 });

    // What is left is the decoherent tail of the few samples of sound the second channel's
    // filter history kept; a loop of the nodes' own output would carry on at the level of the
    // sound itself.
    double soundEnergy = 0.0, tail = 0.0;

    for (float v : sound[1])
        soundEnergy += (double) v * v;

    // The tail is measured from the second second of the final stereo silence.
    for (size_t i = 48000; i < after[1].size(); ++i)
        tail += (double) after[1][i] * after[1][i];

    EXPECT_LT (tail, 0.01 * soundEnergy);
}

TEST (ChainHalfRate, ABlockSizeBelowOneStillSizesEveryBuffer)
{
    // Zero and negative block sizes must still size the buffers, so that one-sample chunks and a
    // later 700-sample process give finite samples.
    for (int maxBlock : { 0, -7 })
    {
        lab::Chain chain;
        chain.macroTarget = 1.0f;
        chain.prepare (48000.0, maxBlock, 2, halfRate());
        std::vector<std::vector<float>> x (2, std::vector<float> (3000, 0.25f));
        const auto y = runStage (chain, x, { 1 });

        for (const auto& ch : y)
            for (float v : ch)
                ASSERT_TRUE (std::isfinite (v));

        juce::AudioBuffer<float> buffer (2, 700);
        buffer.clear();
        chain.process (buffer);
        EXPECT_TRUE (std::isfinite (buffer.getSample (1, 699)));
    }
}

TEST (ChainHalfRate, TheWholeChainProcessesWithoutAllocating)
{
    const juce::ScopedNoDenormals noDenormals;

    for (bool half : { false, true })
    {
        lab::ChainConfig config;
        config.halfRateDecoh = half;
        config.decohPart2 = 8192;
        config.decohSpread = 128;
        lab::Chain chain;
        chain.macroTarget = 1.0f;
        chain.departFull = true;
        chain.prepare (48000.0, 512, 2, config);

        juce::AudioBuffer<float> buffer (2, 512);
        std::mt19937 rng (8);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        testsupport::AllocationCounter counter;

        for (int k = 0; k < 400; ++k)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, k % 100 < 60 ? dist (rng) : 0.0f);

            chain.crossfadeTarget = k % 150 < 75 ? 1.0f : 0.15f;
            chain.macroTarget = k % 200 < 100 ? 1.0f : 0.3f;
            chain.process (buffer);
        }

        chain.reset();
        // reset falls inside the counted span, so it too must not allocate.
        EXPECT_EQ (counter.count(), 0) << "half rate " << half;
    }
}
