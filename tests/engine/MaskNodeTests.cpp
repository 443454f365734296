/*
 * Tests HpssNode and TonalMaskNode, two spectral mask nodes used through the lab::Node interface:
 * settings are set by name, prepare lays out the node, and process works in place on JUCE audio
 * blocks. Helpers make seeded noise and sines, configure a node, and run a signal through it in
 * blocks, with an optional callback before each block that can change settings mid-stream. The
 * HPSS tests check latency, that the two outputs sum back to the input, staggered and eco
 * scheduling, and each frame's mask against a brute-force median reference captured by a subclass.
 * The tonal tests cover latency, bypass, the gain curve and staggering. The last group checks
 * parameter tables and the helpers that turn float settings into ints, odd widths and clamped
 * floats.
 */
#include <HpssNode.h>
#include <ParamUtils.h>
#include <TonalMaskNode.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
    using Signal = std::vector<std::vector<float>>;
    using Settings = std::vector<std::pair<std::string, float>>;

    // A fixed seed gives the same signal on every run. All channels draw in turn from one
    // generator, so they differ from each other.
    Signal noise (int channels, int samples, unsigned seed, float amplitude = 0.5f)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        Signal out (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (samples)));
        for (auto& channel : out)
            for (auto& x : channel)
                x = dist (rng);
        return out;
    }

    // Every channel holds the same sine, starting at phase 0 on sample 0.
    Signal sine (int channels, int samples, double hz, double fs, float amplitude = 0.5f)
    {
        Signal out (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (samples)));
        for (auto& channel : out)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * static_cast<double> (i) / fs));
        return out;
    }

    // Settings are set before prepare, so structural ones such as size or ovl are in place when
    // the node is prepared. The maximum block size is given as 512, with the requested number of
    // channels.
    void configure (lab::Node& node, const Settings& settings, double fs = 48000.0, int channels = 2)
    {
        for (const auto& [name, value] : settings)
            node.setParam (name, value);

        node.prepare ({ fs, 512, static_cast<juce::uint32> (channels) });
    }

    // Runs the signal in place in blocks; `between` is called before each block with its start.
    void run (lab::Node& node, Signal& signal, int blockSize, const std::function<void (int)>& between = {})
    {
        // The length is taken from channel 0, so all channels must have the same length.
        const auto total = static_cast<int> (signal[0].size());
        std::vector<float*> pointers;
        for (auto& channel : signal)
            pointers.push_back (channel.data());

        for (int start = 0; start < total; start += blockSize)
        {
            if (between)
                between (start);

            // The last block may be short. For example, 20000 samples in blocks of 333 end with a
            // block of 20 samples.
            const int n = std::min (blockSize, total - start);
            // The block views the caller's channel pointers at an offset, so the node writes its
            // output back into the signal.
            node.process (juce::dsp::AudioBlock<float> (pointers.data(), pointers.size(), static_cast<size_t> (start), static_cast<size_t> (n)));
        }
    }

    // RMS over the half-open range [from, to), which must not be empty.
    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += static_cast<double> (x[i]) * x[i];
        return std::sqrt (sum / static_cast<double> (to - from));
    }

    // The chain's HPSS settings (Normal mode, up to 64 kHz).
    const Settings chainHpss { { "size", 2048 }, { "ovl", 2 }, { "look", 4 }, { "kt", 9 } };
}

//==============================================================================
// HPSS

struct HpssLatencyRow
{
    Settings settings;
    int latency;
};

class HpssLatency : public testing::TestWithParam<HpssLatencyRow> {};

// The latency is size + look * hop, with hop = size / ovl. The default ovl of 4 gives a hop of 512
// at size 2048.
TEST_P (HpssLatency, FollowsHistoryAndLookWithTheirBounds)
{
    lab::HpssNode node;
    configure (node, GetParam().settings);
    EXPECT_EQ (node.getLatencySamples(), GetParam().latency);
}

// In these rows look never exceeds kt - 1: kt 3 with look 5 gives 2048 + 2 * 512. A NaN kt keeps
// the default 17, a negative look clamps to 0, and the chain settings give 2048 + 4 * 1024 = 6144.
INSTANTIATE_TEST_SUITE_P (Table, HpssLatency, testing::Values (
    HpssLatencyRow { {}, 2048 + 8 * 512 },                                            // defaults: kt 17, look 8
    HpssLatencyRow { chainHpss, 6144 },
    HpssLatencyRow { { { "ovl", 2 }, { "look", 2 }, { "kt", 9 } }, 4096 },
    HpssLatencyRow { { { "kt", 4 }, { "look", 8 } }, 2048 + 4 * 512 },                // kt 5: look bounded to 4
    HpssLatencyRow { { { "kt", 100 }, { "look", 40 } }, 2048 + 32 * 512 },            // kt 65, look 32
    HpssLatencyRow { { { "kt", 3 }, { "look", 5 } }, 2048 + 2 * 512 },
    HpssLatencyRow { { { "look", -3 } }, 2048 },
    HpssLatencyRow { { { "kt", std::numeric_limits<float>::quiet_NaN() }, { "look", 8 } }, 2048 + 8 * 512 },
    HpssLatencyRow { { { "size", 4096 }, { "ovl", 2 }, { "look", 4 }, { "kt", 9 } }, 4096 + 4 * 2048 }));

// For the defaults, the chain settings and an exponent other than 2, the harmonic output (out 0)
// plus the percussive output (out 1) must equal the input delayed by the latency, to within 3e-5,
// and zero before it.
TEST (HpssNode, HarmonicPlusPercussiveIsTheDelayedInput)
{
    // JUCE flushes denormals to zero while this object is alive.
    const juce::ScopedNoDenormals noDenormals;

    for (const auto& settings : { Settings {}, chainHpss, Settings { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "p", 1.3f } } })
    {
        lab::HpssNode harmonic, percussive;
        configure (harmonic, settings);
        configure (percussive, settings);
        percussive.setParam ("out", 1.0f);
        const int latency = harmonic.getLatencySamples();

        // latency + 20000 samples, so 20000 delayed samples are checked after the pipeline fills.
        auto input = noise (2, latency + 20000, 1);
        for (size_t i = 3000; i < input[0].size(); i += 5000)
            input[0][i] = input[1][i] = 0.9f;    // clicks among the noise

        auto a = input, b = input;
        run (harmonic, a, 512);
        run (percussive, b, 512);

        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < input[c].size(); ++i)
            {
                const float expected = i >= static_cast<size_t> (latency) ? input[c][i - static_cast<size_t> (latency)] : 0.0f;
                ASSERT_NEAR (a[c][i] + b[c][i], expected, 3.0e-5f) << i;
            }
    }
}

namespace
{
    // Keeps, at every plain frame, the newest magnitude row and the mask the node computed.
    class HpssMaskProbe : public lab::HpssNode
    {
    public:
        // One entry per plain frame, in order: newestRows[f] holds the magnitudes and masks[f] the
        // mask for frame f, each numBins long.
        std::vector<std::vector<float>> newestRows, masks;

    protected:
        // The newest row is copied before the base class runs and the filled mask after it, so the
        // test holds the exact input and output of each mask computation.
        void computeMask (float* maskToFill) override
        {
            const float* newest = magnitudeRow (writeSlot);
            newestRows.emplace_back (newest, newest + numBins);
            HpssNode::computeMask (maskToFill);
            masks.emplace_back (maskToFill, maskToFill + numBins);
        }
    };

    // Takes its own copy and sorts it. With an odd count, rank count / 2 is the median.
    double medianAt (std::vector<double> values, size_t rank)
    {
        std::sort (values.begin(), values.end());
        return values[rank];
    }

    // Median of each bin's `width` neighbours, the row's end values repeated beyond its ends.
    std::vector<double> medianAcrossFrequency (const std::vector<double>& row, int width)
    {
        const int n = static_cast<int> (row.size()), h = width / 2;
        std::vector<double> result (row.size());

        for (int k = 0; k < n; ++k)
        {
            std::vector<double> neighbours;

            for (int j = k - h; j <= k + h; ++j)
                neighbours.push_back (row[(size_t) std::clamp (j, 0, n - 1)]);

            result[(size_t) k] = medianAt (neighbours, (size_t) h);
        }

        return result;
    }

    struct HpssMaskSettings
    {
        // The defaults match the node defaults in the parameter table. Entries in extra are
        // appended to the settings as they are.
        int kt = 17, look = 8, kf = 17, tkf = 17;
        float p = 2.0f, out = 0.0f, tk = 0.0f, tfloor = -12.0f, ttop = 18.0f;
        Settings extra;
    };

    // Counts bins by their tonality factor t: exactly 0, strictly between 0 and 1, or exactly 1.
    struct TonalityCount
    {
        int off = 0, partial = 0, full = 0;
    };

    // The mask of frame f by brute force from the magnitude rows of frames 0 .. f.
    std::vector<double> referenceMask (const HpssMaskSettings& s, const std::vector<std::vector<float>>& rows, size_t f,
                                       TonalityCount& count)
    {
        const size_t bins = rows[f].size();
        // The time median covers the last m rows, with m growing from 1 up to kt. For example, at
        // frame 2 with kt 9 it uses rows 0 to 2 and takes rank 1.
        const size_t m = std::min (f + 1, (size_t) s.kt);
        std::vector<double> synthesised (bins, 0.0);

        // The row being masked is the one look frames back; until that many frames exist, it is
        // all zeros.
        if (f >= (size_t) s.look)
            synthesised.assign (rows[f - (size_t) s.look].begin(), rows[f - (size_t) s.look].end());

        const auto across = medianAcrossFrequency (synthesised, s.kf);
        std::vector<double> mask (bins), harmonic (bins);

        for (size_t k = 0; k < bins; ++k)
        {
            std::vector<double> overTime;

            for (size_t j = f + 1 - m; j <= f; ++j)
                overTime.push_back (rows[j][k]);

            // For an even m, rank m / 2 takes the upper of the two middle values; with m = 4 that
            // is index 2.
            const double h = medianAt (overTime, m / 2);
            const double hp = std::pow (h, (double) s.p);
            // A soft mask h^p / (f^p + h^p). The 1e-12 keeps an all-zero row at 0 instead of 0/0.
            const double a = hp / (std::pow (across[k], (double) s.p) + hp + 1.0e-12);
            // out blends between the mask and its complement: out 0 gives a, out 1 gives 1 - a,
            // and out 0.3 gives 0.3 + 0.4a.
            mask[k] = a + s.out * (1.0 - 2.0 * a);
            harmonic[k] = synthesised[k] * mask[k];
        }

        // The tonality factor is applied only when p is exactly 2 and tk > 0, so the 1.999 row
        // runs without it even with tk 2.
        if (s.p == 2.0f && s.tk > 0.0f)
        {
            const auto reference = medianAcrossFrequency (harmonic, s.tkf);

            for (size_t k = 0; k < bins; ++k)
            {
                // The excess in dB of the harmonic bin over its local median; the 1e-9 terms keep
                // the logarithm finite on zeros.
                const double excessDb = 20.0 * std::log10 ((harmonic[k] + 1.0e-9) / (reference[k] + 1.0e-9));
                // The span is at least 1 dB. For example, an excess of 0 dB with floor -12 and top
                // 18 gives t = 12 / 30 = 0.4, and tk 2 scales the mask by 0.16.
                const double t = std::clamp ((excessDb - s.tfloor) / std::max (s.ttop - s.tfloor, 1.0f), 0.0, 1.0);
                mask[k] *= std::pow (t, (double) s.tk);
                ++(t == 0.0 ? count.off : t == 1.0 ? count.full : count.partial);
            }
        }

        return mask;
    }
}

class HpssMaskReference : public testing::TestWithParam<HpssMaskSettings> {};

// Each mask the node computed is rebuilt from the recorded rows of frames 0 to f and must match
// within 2e-5 in every bin.
TEST_P (HpssMaskReference, EveryFrameMatchesBruteForceMedians)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto s = GetParam();

    HpssMaskProbe node;
    Settings settings { { "kt", (float) s.kt }, { "look", (float) s.look }, { "kf", (float) s.kf }, { "tkf", (float) s.tkf },
                        { "p", s.p }, { "out", s.out }, { "tk", s.tk }, { "tfloor", s.tfloor }, { "ttop", s.ttop } };
    settings.insert (settings.end(), s.extra.begin(), s.extra.end());
    configure (node, settings);

    // Noise under a few steady lines, with clicks: both medians and the tonality have work.
    auto input = noise (2, 40000, 21, 0.2f);
    const auto lines = sine (2, 40000, 1500.0, 48000.0, 0.3f);
    const auto high = sine (2, 40000, 6250.0, 48000.0, 0.1f);

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < input[c].size(); ++i)
            input[c][i] += lines[c][i] + high[c][i] + (i % 4700 == 1000 ? 0.9f : 0.0f);

    run (node, input, 512);
    // At least 31 frames, so the comparison runs well past the point where the kt and look
    // histories have filled.
    ASSERT_GT (node.masks.size(), 30u);

    TonalityCount count;

    for (size_t f = 0; f < node.masks.size(); ++f)
    {
        const auto expected = referenceMask (s, node.newestRows, f, count);

        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR (node.masks[f][k], expected[k], 2.0e-5) << "frame " << f << ", bin " << k;
    }

    if (s.p == 2.0f && s.tk > 0.0f)
    {
        // The tonality factor is exercised over its whole range.
        EXPECT_GT (count.off, 0);
        // The thresholds on count.partial and count.full ask for many bins in each case, not just
        // a stray one.
        EXPECT_GT (count.partial, 1000);
        EXPECT_GT (count.full, 100);
    }
}

// The rows cover the defaults, the chain settings with and without the fast median, p 1.3 with out
// 0.3, tonality with tk 2, a wider tkf with another floor and top, and p 1.999, where tonality
// stays off.
INSTANTIATE_TEST_SUITE_P (Settings, HpssMaskReference, testing::Values (
    HpssMaskSettings {},
    HpssMaskSettings { 9, 4, 17, 17, 2.0f, 0.0f, 0.0f, -12.0f, 18.0f, { { "ovl", 2 } } },
    HpssMaskSettings { 9, 4, 17, 17, 2.0f, 0.0f, 0.0f, -12.0f, 18.0f, { { "ovl", 2 }, { "fast", 1 } } },
    HpssMaskSettings { 5, 2, 21, 17, 1.3f, 0.3f, 0.0f, -12.0f, 18.0f },
    HpssMaskSettings { 9, 4, 17, 17, 2.0f, 0.0f, 2.0f, -12.0f, 18.0f, { { "ovl", 2 } } },
    HpssMaskSettings { 9, 4, 9, 33, 2.0f, 0.2f, 1.5f, -20.0f, 10.0f, { { "ovl", 2 } } },
    HpssMaskSettings { 9, 4, 17, 17, 1.999f, 0.0f, 2.0f, -12.0f, 18.0f, { { "ovl", 2 } } }));

TEST (HpssNode, SineStaysHarmonicAndAClickPercussive)
{
    const juce::ScopedNoDenormals noDenormals;
    const int total = 48000;

    lab::HpssNode harmonic, percussive;
    configure (harmonic, chainHpss);
    configure (percussive, chainHpss);
    percussive.setParam ("out", 1.0f);
    const auto latency = static_cast<size_t> (harmonic.getLatencySamples());

    auto tone = sine (2, total, 1000.0, 48000.0);
    auto h = tone, p = tone;
    run (harmonic, h, 512);
    run (percussive, p, 512);
    // The measurement windows on the outputs are shifted by the latency, so they line up with the
    // input window.
    const double toneLevel = rms (tone[0], 20000, 40000);
    EXPECT_GT (rms (h[0], 20000 + latency, 40000 + latency), 0.95 * toneLevel);
    EXPECT_LT (rms (p[0], 20000 + latency, 40000 + latency), 0.1 * toneLevel);

    Signal click (2, std::vector<float> (static_cast<size_t> (total), 0.0f));
    click[0][24000] = click[1][24000] = 1.0f;
    auto hc = click, pc = click;
    run (harmonic, hc, 512);
    run (percussive, pc, 512);
    const size_t at = 24000 + latency;
    // RMS over 2048 samples either side of where the delayed click lands.
    const double harmonicEnergy = rms (hc[0], at - 2048, at + 2048);
    const double percussiveEnergy = rms (pc[0], at - 2048, at + 2048);
    EXPECT_GT (percussiveEnergy, 5.0 * harmonicEnergy);
    // The percussive output keeps the click sample near its full height of 1.
    EXPECT_NEAR (pc[0][at], 1.0f, 0.25f);
}

// Both outputs, with tonality on, must give exact zeros for silent input, with no residue from the
// epsilon terms.
TEST (HpssNode, SilenceGivesExactZeros)
{
    for (float out : { 0.0f, 1.0f })
    {
        lab::HpssNode node;
        configure (node, chainHpss);
        node.setParam ("out", out);
        node.setParam ("tk", 2.0f);
        Signal silence (2, std::vector<float> (30000, 0.0f));
        run (node, silence, 256);

        for (const auto& channel : silence)
            for (float x : channel)
                ASSERT_EQ (x, 0.0f);
    }
}

TEST (HpssNode, FastMedianEqualsTheSortedListsFromTheTenthFrame)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto input = noise (2, 40000, 2);

    lab::HpssNode lists, fast, fastThenLists;
    configure (lists, chainHpss);
    configure (fast, chainHpss);
    configure (fastThenLists, chainHpss);
    fast.setParam ("fast", 1.0f);
    fastThenLists.setParam ("fast", 1.0f);

    auto a = input, b = input, c = input;
    run (lists, a, 1024);
    run (fast, b, 1024);
    // Runs on the network for a while, then back on the lists, which must not have gone stale.
    run (fastThenLists, c, 1024, [&] (int start) { if (start == 20 * 1024) fastThenLists.setParam ("fast", 0.0f); });

    // The tenth frame ends at 10 hops; its hop is heard from there on.
    const size_t from = 10 * 1024;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = from; i < input[ch].size(); ++i)
        {
            ASSERT_EQ (b[ch][i], a[ch][i]) << i;
            ASSERT_EQ (c[ch][i], a[ch][i]) << i;
        }
}

TEST (HpssNode, NonFiniteMagnitudesLeaveTheTimeMedianIntact)
{
    const juce::ScopedNoDenormals noDenormals;
    auto withBurst = noise (2, 80000, 3);
    auto withZeros = withBurst;

    for (size_t i = 10000; i < 10400; ++i)
    {
        // 400 samples alternating between plus and minus float max.
        withBurst[0][i] = withBurst[1][i] = (i % 2 != 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();
        withZeros[0][i] = withZeros[1][i] = 0.0f;
    }

    lab::HpssNode a, b;
    configure (a, chainHpss);
    configure (b, chainHpss);
    run (a, withBurst, 512);
    run (b, withZeros, 512);

    // The output must stay finite even while the burst is inside the analysis.
    for (float x : withBurst[0])
        ASSERT_TRUE (std::isfinite (x));

    // Once the burst has left the history and the overlap-add, both run on the same frames.
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 40000; i < 80000; ++i)
            ASSERT_EQ (withBurst[ch][i], withZeros[ch][i]) << i;
}

struct StaggerRow
{
    Settings settings;
};

class HpssStaggered : public testing::TestWithParam<StaggerRow> {};

// A spread of 448 must delay the whole output by exactly 448 samples. Blocks of 300 do not divide
// the hop, so block edges fall at different points in each frame.
TEST_P (HpssStaggered, EqualsPlainShiftedBySpread)
{
    const juce::ScopedNoDenormals noDenormals;
    lab::HpssNode plain, staggered;
    configure (plain, GetParam().settings);
    staggered.setParam ("spread", 448.0f);
    configure (staggered, GetParam().settings);
    const auto spread = static_cast<size_t> (staggered.getSpreadSamples());
    ASSERT_EQ (spread, 448u);

    const auto input = noise (2, 40000, 4);
    auto a = input, b = input;
    run (plain, a, 300);
    run (staggered, b, 300);

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = spread; i < input[c].size(); ++i)
            ASSERT_NEAR (b[c][i], a[c][i - spread], 2.0e-6f) << i;
}

// The rows add tonality with a wide kf, with tkf, with vpow, and the fast median with p 3.
INSTANTIATE_TEST_SUITE_P (Settings, HpssStaggered, testing::Values (
    StaggerRow { chainHpss },
    StaggerRow { { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "tk", 2 }, { "kf", 33 } } },
    StaggerRow { { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "tk", 1.5f }, { "tkf", 17 } } },
    StaggerRow { { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "tk", 1.5f }, { "vpow", 1 } } },
    StaggerRow { { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "fast", 1 }, { "p", 3 } } }));

TEST (HpssNode, EcoOnAndOffAgreeAcrossASkippedSilenceInBothSchedules)
{
    const juce::ScopedNoDenormals noDenormals;

    // Sound, a silence long enough for frames to be skipped, sound again.
    auto input = noise (2, 80000, 12);
    for (auto& channel : input)
        std::fill (channel.begin() + 10000, channel.begin() + 50000, 0.0f);

    for (const Settings& settings : { chainHpss, Settings { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "spread", 256 } } })
    {
        lab::HpssNode on, off;
        configure (on, settings);
        configure (off, settings);
        // "eco" is on by default and is switched off here. The outputs must be bit-identical
        // across the silent span from 10000 to 50000.
        off.setParam ("eco", 0.0f);

        auto a = input, b = input;
        run (on, a, 512);
        run (off, b, 512);
        EXPECT_EQ (a, b);
        // Shows the sound came back after the skipped silence, so the equality above is not just
        // two silent outputs.
        EXPECT_GT (rms (a[0], 60000, 80000), 0.05);
    }
}

// Changes a median width at `changeAt` samples. Staggered frames begin every hop; a change
// after the first half of a row's median must leave that row on its old width.
TEST (HpssNode, WidthChangedBetweenMedianHalvesWaitsForTheNextRow)
{
    const juce::ScopedNoDenormals noDenormals;
    const Settings settings { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "spread", 448 }, { "tk", 2 } };
    const auto input = noise (2, 20000, 5);

    // Nine steps over 448 samples from the frame's start: analysis at 0, then the mask steps at
    // 49 (time median), 99 and 149 (the two halves of the frequency median), 199 and 248 (the
    // two halves of the tonality reference), 298, 348; synthesis at 398.
    const int frameStart = 8 * 1024;
    const auto outputFor = [&] (const char* name, int offset)
    {
        lab::HpssNode node;
        configure (node, settings);
        auto out = input;
        // Blocks of 4 samples put the change within 4 samples of the requested offset.
        run (node, out, 4, [&] (int start) { if (start == frameStart + offset) node.setParam (name, 41.0f); });
        return out;
    };

    // kf changed at 120 (between the median halves at 99 and 149) or at 172 (after both) gives the
    // same output; at 20, before the median starts, the same frame uses width 41 and the output
    // differs. tkf is checked the same way at 232, 272 and 20.
    EXPECT_EQ (outputFor ("kf", 120), outputFor ("kf", 172));
    EXPECT_NE (outputFor ("kf", 120), outputFor ("kf", 20));
    EXPECT_EQ (outputFor ("tkf", 232), outputFor ("tkf", 272));
    EXPECT_NE (outputFor ("tkf", 232), outputFor ("tkf", 20));
}

//==============================================================================
// Tonal

struct TonalLatencyRow
{
    float size;
    double fs;
    int latency;
};

class TonalLatency : public testing::TestWithParam<TonalLatencyRow> {};

// The latency equals the FFT size; a requested 3000 comes out as 4096.
TEST_P (TonalLatency, EqualsItsFftSize)
{
    lab::TonalMaskNode node;
    configure (node, { { "size", GetParam().size }, { "ovl", 2 } }, GetParam().fs);
    EXPECT_EQ (node.getLatencySamples(), GetParam().latency);
}

INSTANTIATE_TEST_SUITE_P (Table, TonalLatency, testing::Values (
    TonalLatencyRow { 4096, 48000.0, 4096 }, TonalLatencyRow { 2048, 48000.0, 2048 },
    TonalLatencyRow { 8192, 96000.0, 8192 }, TonalLatencyRow { 3000, 48000.0, 4096 }));

TEST (TonalMaskNode, MixZeroIsTheDelayedInputBitForBit)
{
    lab::TonalMaskNode node;
    configure (node, { { "ovl", 2 }, { "even", 1 }, { "mix", 0 } });
    const auto input = noise (2, 20000, 6);
    auto out = input;
    // Blocks of 333 do not divide the 4096 default size, yet the output must be the input delayed
    // by 4096, bit for bit.
    run (node, out, 333);

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < input[c].size(); ++i)
            ASSERT_EQ (out[c][i], i >= 4096 ? input[c][i - 4096] : 0.0f) << i;
}

TEST (TonalMaskNode, SinePassesAndNoiseIsReduced)
{
    const juce::ScopedNoDenormals noDenormals;

    lab::TonalMaskNode forSine, forNoise;
    configure (forSine, { { "ovl", 2 } });
    configure (forNoise, { { "ovl", 2 } });

    const auto tone = sine (2, 48000, 440.0, 48000.0);
    const auto hiss = noise (2, 48000, 7);
    auto a = tone, b = hiss;
    run (forSine, a, 512);
    run (forNoise, b, 512);

    // Only the RMS levels are compared, over windows about one latency apart, not the individual
    // samples.
    EXPECT_GT (rms (a[0], 24000, 44000), 0.95 * rms (tone[0], 20000, 40000));
    EXPECT_LT (rms (b[0], 24000, 44000), 0.6 * rms (hiss[0], 20000, 40000));
}

struct GainRow
{
    float excessDb, k, floorDb, topDb, gain;
};

class TonalGain : public testing::TestWithParam<GainRow> {};

TEST_P (TonalGain, FollowsTheExcessOverTheLocalMedian)
{
    const auto row = GetParam();
    // The excess is passed divided by 20, as a log10 amplitude ratio. With floor -12 and top 18, 3
    // dB gives t = 0.5 and k 2 gives 0.25; 0 dB with k 0.25 gives 0.4^0.25 ≈ 0.7953.
    EXPECT_NEAR (lab::TonalMaskNode::gainForExcess (row.excessDb / 20.0f, row.k, row.floorDb, row.topDb), row.gain, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Table, TonalGain, testing::Values (
    GainRow { 0, 2, -12, 18, 0.16f }, GainRow { 18, 2, -12, 18, 1.0f }, GainRow { 40, 2, -12, 18, 1.0f },
    GainRow { -12, 2, -12, 18, 0.0f }, GainRow { -30, 2, -12, 18, 0.0f }, GainRow { 3, 2, -12, 18, 0.25f },
    GainRow { 0, 1, -12, 18, 0.4f }, GainRow { 0, 3, -12, 18, 0.064f }, GainRow { 0, 0.25f, -12, 18, 0.7952707f },
    GainRow { 0.5f, 2, 0, 0, 0.25f }));    // top equal to floor: the span is taken as 1 dB

TEST (TonalMaskNode, StaggeredEqualsPlainShiftedBySpread)
{
    const juce::ScopedNoDenormals noDenormals;
    lab::TonalMaskNode plain, staggered;
    configure (plain, { { "ovl", 2 }, { "size", 2048 }, { "k", 1.5f } });
    // Size 2048 with a spread of 320, run in blocks of 256, must equal the plain node shifted by
    // 320 samples.
    configure (staggered, { { "ovl", 2 }, { "size", 2048 }, { "k", 1.5f }, { "spread", 320 } });
    ASSERT_EQ (staggered.getSpreadSamples(), 320);

    const auto input = noise (2, 30000, 8);
    auto a = input, b = input;
    run (plain, a, 256);
    run (staggered, b, 256);

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 320; i < input[c].size(); ++i)
            ASSERT_NEAR (b[c][i], a[c][i - 320], 2.0e-6f) << i;
}

TEST (TonalMaskNode, WidthChangedBetweenMedianQuartersWaitsForTheNextRow)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto input = noise (2, 20000, 9);
    // Frame 6 starts here with a hop of 1024.
    const int frameStart = 6 * 1024;    // size 2048, overlap 2

    // Seven steps over 448 samples: analysis at 0, the median's quarters at 64, 128, 192 and
    // 256, the gains at 320, synthesis at 384.
    const auto outputFor = [&] (int offset)
    {
        lab::TonalMaskNode node;
        configure (node, { { "ovl", 2 }, { "size", 2048 }, { "spread", 448 } });
        auto out = input;
        run (node, out, 4, [&] (int start) { if (start == frameStart + offset) node.setParam ("kf", 9.0f); });
        return out;
    };

    // kf changed at 100 (between the first and second quarters) or at 300 (after all four) gives
    // the same output; at 32, before the median starts, the output differs.
    EXPECT_EQ (outputFor (100), outputFor (300));
    EXPECT_NE (outputFor (100), outputFor (32));
}

//==============================================================================
// Both nodes

TEST (MaskNodes, ParameterTablesAndHelp)
{
    struct Row { const char* name; float min, max, def; const char* unit; };

    // The order matters: it must match params() index for index, so hpss index 6 is "mix" and
    // tonal index 1 is "kf".
    const std::vector<Row> hpssRows {
        { "size", 512, 8192, 2048, "ech" }, { "kt", 3, 65, 17, "trames" }, { "look", 0, 32, 8, "trames" },
        { "kf", 3, 65, 17, "bins" }, { "p", 0.5f, 4, 2, "" }, { "out", 0, 1, 0, "" }, { "mix", 0, 1, 1, "" },
        { "tk", 0, 4, 0, "" }, { "tkf", 5, 129, 17, "bins" }, { "tfloor", -36, 0, -12, "dB" },
        { "ttop", 3, 40, 18, "dB" }, { "even", 0, 1, 0, "" }, { "off", 0, 4095, 0, "ech" }, { "ovl", 2, 4, 4, "" },
        { "eco", 0, 1, 1, "" } };

    const std::vector<Row> tonalRows {
        { "size", 512, 16384, 4096, "ech" }, { "kf", 5, 129, 33, "bins" }, { "k", 0.25f, 4, 2, "" },
        { "floor", -36, 0, -12, "dB" }, { "top", 3, 40, 18, "dB" }, { "mix", 0, 1, 1, "" }, { "even", 0, 1, 0, "" },
        { "off", 0, 4095, 0, "ech" }, { "ovl", 2, 4, 4, "" }, { "eco", 0, 1, 1, "" } };

    // A parameter's description must contain "STRUCTURE" exactly when its name is in these lists.
    const std::vector<std::string> hpssStructural { "size", "kt", "look", "off", "ovl" };
    const std::vector<std::string> tonalStructural { "size", "off", "ovl" };

    lab::HpssNode hpss;
    lab::TonalMaskNode tonal;

    for (auto [node, rows, structural] : { std::tuple { static_cast<lab::Node*> (&hpss), &hpssRows, &hpssStructural },
                                           std::tuple { static_cast<lab::Node*> (&tonal), &tonalRows, &tonalStructural } })
    {
        const auto params = node->params();
        ASSERT_EQ (params.size(), rows->size()) << node->id();

        for (size_t i = 0; i < params.size(); ++i)
        {
            const auto& expected = (*rows)[i];
            EXPECT_EQ (params[i].name, expected.name);
            EXPECT_EQ (params[i].min, expected.min) << expected.name;
            EXPECT_EQ (params[i].max, expected.max) << expected.name;
            EXPECT_EQ (params[i].def, expected.def) << expected.name;
            EXPECT_EQ (params[i].unit, expected.unit) << expected.name;

            const bool marked = params[i].description.find ("STRUCTURE") != std::string::npos;
            const bool isStructural = std::find (structural->begin(), structural->end(), params[i].name) != structural->end();
            EXPECT_EQ (marked, isStructural) << expected.name;
        }
    }

    EXPECT_STREQ (hpss.id(), "hpss");
    EXPECT_STREQ (tonal.id(), "tonal");
    EXPECT_EQ (hpss.params()[6].description, "0 = sec (retarde), 1 = masque seul");
    EXPECT_EQ (tonal.params()[1].description, "largeur de la mediane locale (33 bins = 390 Hz a 4096/48k)");

    const std::string hpssHelp = hpss.help();
    // rfind with position 0 checks for a prefix; the part between the parentheses is left
    // unchecked.
    EXPECT_EQ (hpssHelp.rfind ("Separation harmonique / percussif par medianes (", 0), 0u);
    const std::string hpssEnd = "). Mediane le long du temps (kt trames) contre mediane le long de la frequence (kf bins), "
                                "masque doux d'exposant p. out=0 : l'harmonique (a envoyer dans decoh), out=1 : le percussif. "
                                "Les deux se resomment exactement. Latence n + look*hop.";
    EXPECT_EQ (hpssHelp.substr (hpssHelp.size() - hpssEnd.size()), hpssEnd);

    EXPECT_STREQ (tonal.help(), "Masque de tonalite par bin : exces en dB sur la mediane locale en frequence (kf bins), "
                                "0 sous floor, 1 a top, exposant k. Les raies passent, le plancher plat (souffle d'une "
                                "caisse claire) s'eteint. Aucun seuil absolu. A placer devant decoh. Latence = size.");
}

TEST (MaskNodes, UnknownAndNearMissNamesChangeNothing)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto input = noise (2, 20000, 10);
    // The names differ by a suffix, case, a trailing space, a truncation, or are empty; none may
    // change latency or output.
    const std::vector<std::string> names { "mixx", "Mix", "mi", "", "size ", "kf2", "K", "topp", "outt", "fas", "spreadx", "eco0" };

    // A generic lambda, so one body checks both node types; makeNode returns a fresh node by
    // value.
    const auto check = [&] (auto makeNode, const Settings& settings)
    {
        auto reference = makeNode();
        auto touched = makeNode();
        for (const auto& name : names)
            touched.setParam (name, 0.0f);

        configure (reference, settings);
        configure (touched, settings);
        EXPECT_EQ (touched.getLatencySamples(), reference.getLatencySamples());

        auto a = input, b = input;
        run (reference, a, 512);
        run (touched, b, 512);
        EXPECT_EQ (a, b) << reference.id();
    };

    check ([] { return lab::HpssNode(); }, chainHpss);
    check ([] { return lab::TonalMaskNode(); }, Settings { { "ovl", 2 } });
}

TEST (MaskNodes, ProcessAllocatesNothing)
{
    const juce::ScopedNoDenormals noDenormals;
    lab::HpssNode plainHpss, staggeredHpss;
    lab::TonalMaskNode plainTonal, staggeredTonal;
    configure (plainHpss, { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "tk", 1.5f }, { "kf", 21 } });
    configure (staggeredHpss, { { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "tk", 2 }, { "spread", 256 }, { "fast", 1 } });
    configure (plainTonal, { { "ovl", 2 } });
    configure (staggeredTonal, { { "ovl", 2 }, { "spread", 256 }, { "k", 3 } });

    for (lab::Node* node : { static_cast<lab::Node*> (&plainHpss), static_cast<lab::Node*> (&staggeredHpss),
                             static_cast<lab::Node*> (&plainTonal), static_cast<lab::Node*> (&staggeredTonal) })
    {
        auto signal = noise (2, 30000, 11);
        float* pointers[] = { signal[0].data(), signal[1].data() };
        // The strings are built before the counter exists, so making them is not counted.
        const std::string mix = "mix", kf = "kf";

        // Only processing, the two setParam calls, reset and the final process call are counted.
        const testsupport::AllocationCounter counter;

        // 58 blocks of 512 samples, 29696 samples in all.
        for (size_t start = 0; start + 512 <= 30000; start += 512)
            node->process (juce::dsp::AudioBlock<float> (pointers, 2, start, 512));

        node->setParam (mix, 0.5f);
        node->setParam (kf, 19.0f);
        node->reset();
        // One block of all 30000 samples after reset, far above the 512 given to prepare.
        node->process (juce::dsp::AudioBlock<float> (pointers, 2, 0, 30000));
        EXPECT_EQ (counter.count(), 0) << node->id();
    }
}

//==============================================================================
// Settings turned into numbers

struct IntRow
{
    float value;
    int current, lowest, highest, expected;
};

class IntSetting : public testing::TestWithParam<IntRow> {};

TEST_P (IntSetting, IgnoresNonFiniteAndClampsBeforeConverting)
{
    const auto r = GetParam();
    // Values truncate toward zero (7.9 gives 7, -7.9 gives -7) and are clamped before converting,
    // so 5e9 against INT_MAX gives INT_MAX without overflow. NaN and infinity keep the current
    // value.
    EXPECT_EQ (lab::toIntSetting (r.value, r.current, r.lowest, r.highest), r.expected);
}

INSTANTIATE_TEST_SUITE_P (Table, IntSetting, testing::Values (
    IntRow { 7.9f, 0, 0, 100, 7 }, IntRow { -7.9f, 0, -100, 100, -7 }, IntRow { 1.0e20f, 3, 0, 32, 32 },
    IntRow { -1.0e20f, 3, 0, 32, 0 }, IntRow { std::numeric_limits<float>::quiet_NaN(), 3, 0, 32, 3 },
    IntRow { std::numeric_limits<float>::infinity(), 3, 0, 32, 3 }, IntRow { 5.0e9f, 1, INT_MIN, INT_MAX, INT_MAX },
    IntRow { -5.0e9f, 1, INT_MIN, INT_MAX, INT_MIN }));

struct WidthRow
{
    float value;
    int lowest, highest, expected;
};

class WidthSetting : public testing::TestWithParam<WidthRow> {};

TEST_P (WidthSetting, TruncatedMadeOddAndClamped)
{
    const auto r = GetParam();
    // The current value is 17. Values 4 and 4.9 truncate to 4, which is made odd as 5; 2 rises to
    // the lowest value, 3; NaN keeps 17; 33 stays 33.
    EXPECT_EQ (lab::toOddWidth (r.value, 17, r.lowest, r.highest), r.expected);
}

INSTANTIATE_TEST_SUITE_P (Table, WidthSetting, testing::Values (
    WidthRow { 4, 3, 65, 5 }, WidthRow { 4.9f, 3, 65, 5 }, WidthRow { 100, 3, 65, 65 }, WidthRow { 2, 3, 65, 3 },
    WidthRow { 200, 5, 129, 129 }, WidthRow { 4, 5, 129, 5 }, WidthRow { -8, 3, 65, 3 }, WidthRow { 33, 5, 129, 33 },
    WidthRow { 1.0e30f, 3, 65, 65 }, WidthRow { std::numeric_limits<float>::quiet_NaN(), 3, 65, 17 }));

TEST (ContinuousSetting, ClampsAndIgnoresNaN)
{
    // The arguments are the value, the current value, the lowest and the highest. Infinity clamps
    // to the highest value, and NaN keeps the current value.
    EXPECT_EQ (lab::clampSetting (0.0f, 2.0f, 0.25f, 4.0f), 0.25f);
    EXPECT_EQ (lab::clampSetting (-50.0f, -12.0f, -36.0f, 0.0f), -36.0f);
    EXPECT_EQ (lab::clampSetting (1.0f, 18.0f, 3.0f, 40.0f), 3.0f);
    EXPECT_EQ (lab::clampSetting (std::numeric_limits<float>::infinity(), 0.5f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ (lab::clampSetting (std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.0f, 1.0f), 0.5f);
}
