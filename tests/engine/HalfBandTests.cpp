/*
 * Checks the half-band decimator and interpolator against direct sums over the 64 shared taps in
 * lab::halfBandTaps. Signals are fed in cycling chunk patterns, so results must not depend on
 * where blocks are cut. A sample without its partner stays inside the decimator until the next
 * call. A decimate-then-interpolate round trip delays the signal by 125 samples (62 from the
 * decimator, 63 from the interpolator), and the gain tests undo that delay before comparing
 * levels.
 */
#include <HalfBand.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    constexpr int maxBlock = 1024;

    std::vector<float> randomSignal (int n, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::vector<float> x ((size_t) n);

        for (auto& v : x)
            v = dist (rng);

        return x;
    }

    // Reads outside the signal as zero, matching the silent history the filters start from after
    // prepare.
    float at (const std::vector<float>& x, long i) { return i >= 0 && i < (long) x.size() ? x[(size_t) i] : 0.0f; }

    std::vector<float> decimate (const std::vector<float>& x, const std::vector<int>& chunks)
    {
        lab::HalfBandDecimator d;
        d.prepare (maxBlock);
        std::vector<float> out, buffer (maxBlock);

        for (size_t start = 0, k = 0; start < x.size(); ++k)
        {
            // Chunk sizes cycle through the pattern, and the last chunk is cut to what remains.
            // The number of outputs m depends on whether a sample is still pending from the
            // previous call.
            const int n = std::min (chunks[k % chunks.size()], (int) (x.size() - start));
            const int m = d.process (x.data() + start, n, buffer.data());
            out.insert (out.end(), buffer.begin(), buffer.begin() + m);
            start += (size_t) n;
        }

        return out;
    }

    std::vector<float> interpolate (const std::vector<float>& s, const std::vector<int>& chunks)
    {
        lab::HalfBandInterpolator h;
        h.prepare (maxBlock);
        std::vector<float> out, buffer (2 * maxBlock);

        for (size_t start = 0, k = 0; start < s.size(); ++k)
        {
            const int b = std::min (chunks[k % chunks.size()], (int) (s.size() - start));
            h.process (s.data() + start, b, buffer.data());
            // Every input sample yields exactly two outputs.
            out.insert (out.end(), buffer.begin(), buffer.begin() + 2 * b);
            start += (size_t) b;
        }

        return out;
    }

    double sineGainDb (double hz)
    {
        const double fs = 48000.0;
        std::vector<float> x (48000);

        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) std::sin (2.0 * M_PI * hz * (double) i / fs);

        const auto y = interpolate (decimate (x, { 512 }), { 256 });
        double in = 0.0, out = 0.0;

        // Starting at 8000 skips the start-up transient. The input window is shifted back by the
        // 125-sample round-trip delay so both sums cover the same stretch of signal.
        for (size_t i = 8000; i < 40000; ++i)
        {
            in += (double) x[i - 125] * x[i - 125];
            out += (double) y[i] * y[i];
        }

        return 10.0 * std::log10 (out / in);
    }
}

TEST (HalfBand, TapsAreSymmetricAndSumToOneHalf)
{
    double sum = 0.0;

    for (size_t k = 0; k < 64; ++k)
    {
        EXPECT_EQ (lab::halfBandTaps[k], lab::halfBandTaps[63 - k]);
        sum += lab::halfBandTaps[k];
    }

    // Together with the 0.5 centre tap, this gives the decimator unit gain at DC. The interpolator
    // doubles the taps for the same reason.
    EXPECT_NEAR (sum, 0.5, 1.0e-6);
}

class HalfBandChunks : public testing::TestWithParam<std::vector<int>> {};

TEST_P (HalfBandChunks, DecimatorFollowsTheStreamFormulaWhateverTheChunks)
{
    const auto x = randomSignal (5001, 3);
    const auto y = decimate (x, GetParam());
    // 5001 inputs give 2500 outputs, and the last unpaired sample stays pending.
    ASSERT_EQ (y.size(), x.size() / 2);

    for (size_t q = 0; q < y.size(); ++q)
    {
        // Output q takes the centre tap at 2q - 62 and the 64 taps on every other sample from 2q -
        // 125 to 2q + 1, so it needs both samples of pair q.
        double expected = 0.5 * at (x, 2 * (long) q - 62);

        for (long k = 0; k < 64; ++k)
            expected += (double) lab::halfBandTaps[(size_t) k] * at (x, 2 * (long) q - 125 + 2 * k);

        ASSERT_NEAR (y[q], expected, 1.0e-5) << "output " << q;
    }
}

TEST_P (HalfBandChunks, InterpolatorFollowsTheStreamFormulaWhateverTheChunks)
{
    const auto s = randomSignal (2000, 4);
    const auto y = interpolate (s, GetParam());
    ASSERT_EQ (y.size(), 2 * s.size());

    for (long q = 0; q < (long) s.size(); ++q)
    {
        double even = 0.0;

        for (long k = 0; k < 64; ++k)
            even += 2.0 * lab::halfBandTaps[(size_t) k] * at (s, q - 63 + k);

        ASSERT_NEAR (y[(size_t) (2 * q)], even, 1.0e-5) << q;
        // Odd outputs are the input delayed by 31 samples and copied exactly, hence ASSERT_EQ.
        ASSERT_EQ (y[(size_t) (2 * q + 1)], at (s, q - 31)) << q;
    }
}

INSTANTIATE_TEST_SUITE_P (Patterns, HalfBandChunks, testing::Values (
    std::vector<int> { 1 }, std::vector<int> { 5, 6 }, std::vector<int> { 7 }, std::vector<int> { 1024 },
    std::vector<int> { 3, 1000, 1, 64 }));

TEST (HalfBand, ConstantPassesAtUnitGain)
{
    const std::vector<float> ones (4000, 1.0f);
    const auto y = interpolate (decimate (ones, { 333 }), { 100 });

    // Index 300 is past the 125-sample delay plus the filters' start-up span.
    for (size_t i = 300; i < y.size(); ++i)
        ASSERT_NEAR (y[i], 1.0f, 1.0e-6f) << i;
}

TEST (HalfBand, KeepsTheLowerHalfBandAndRemovesTheUpper)
{
    EXPECT_NEAR (sineGainDb (5000.0), 0.0, 0.01);
    // 15 kHz lies above the 12 kHz Nyquist limit of the half-rate signal, so it must be removed.
    EXPECT_LT (sineGainDb (15000.0), -70.0);
}

TEST (HalfBand, ChunksOfOneWaitForTheSecondSampleOfAPair)
{
    lab::HalfBandDecimator d;
    d.prepare (maxBlock);
    float x = 1.0f, out[2] = {};
    // One sample completes no pair. The second completes pair 0 and yields one output, and the
    // third starts a new pair.
    EXPECT_EQ (d.process (&x, 1, out), 0);
    EXPECT_EQ (d.process (&x, 1, out), 1);
    EXPECT_EQ (d.process (&x, 1, out), 0);
}
