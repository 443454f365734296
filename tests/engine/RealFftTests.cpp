/*
 * Tests lab::RealFft at several orders; order 0 gives length one. forward works in place, turning
 * n real samples into n/2 + 1 interleaved (real, imaginary) bins whose DC and Nyquist imaginary
 * slots are exactly zero. inverse must return the input within 1e-5 and zero the floats from n to
 * 2n - 1. forwardSplit and inverseSplit must match the interleaved transforms bit for bit, using
 * separate real and imaginary rows. No allocation may be counted in any transform.
 */
#include <RealFft.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
    // Allocates 2n + 2 floats: enough for the n + 2 interleaved spectrum floats and for the range
    // n to 2n - 1 that inverse clears. Only the first n are random; the rest are zero.
    std::vector<float> randomSignal (size_t n, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::vector<float> x (2 * n + 2, 0.0f);
        for (size_t i = 0; i < n; ++i)
            x[i] = dist (rng);
        return x;
    }
}

class RealFftOrders : public testing::TestWithParam<int> {};

TEST_P (RealFftOrders, ForwardMatchesTheDefinitionOfTheDft)
{
    const int order = GetParam();
    lab::RealFft fft (order);
    const size_t n = fft.getSize();
    auto data = randomSignal (n, 17);
    const std::vector<float> input (data.begin(), data.begin() + (long) n);

    fft.forward (data.data());

    // Checks every (n/16)-th bin, stepping by at least 1; for n = 2 that means bins 0 and 1.
    // Reducing k·t modulo n keeps the angle small. The tolerance grows with sqrt(n); n = 65536
    // gives 1e-4 × 256 × 4 ≈ 0.1.
    for (size_t k = 0; k <= n / 2; k += std::max<size_t> (1, n / 16))
    {
        std::complex<double> expected;
        for (size_t t = 0; t < n; ++t)
            expected += (double) input[t] * std::polar (1.0, -2.0 * M_PI * (double) (k * t % n) / (double) n);

        const double tolerance = 1e-4 * std::sqrt ((double) n) * 4.0;
        EXPECT_NEAR (data[2 * k], expected.real(), tolerance) << "bin " << k;
        EXPECT_NEAR (data[2 * k + 1], expected.imag(), tolerance) << "bin " << k;
    }

    EXPECT_EQ (data[1], 0.0f);
    EXPECT_EQ (data[n + 1], 0.0f);
}

TEST_P (RealFftOrders, ImpulseAndConstant)
{
    lab::RealFft fft (GetParam());
    const size_t n = fft.getSize();

    // An impulse at index 0 must give every bin exactly (1, 0). A constant 0.25 must give 0.25n at
    // DC and near zero in every other slot.
    std::vector<float> impulse (2 * n + 2, 0.0f);
    impulse[0] = 1.0f;
    fft.forward (impulse.data());
    for (size_t k = 0; k <= n / 2; ++k)
    {
        ASSERT_FLOAT_EQ (impulse[2 * k], 1.0f) << k;
        ASSERT_FLOAT_EQ (impulse[2 * k + 1], 0.0f) << k;
    }

    std::vector<float> constant (2 * n + 2, 0.0f);
    std::fill (constant.begin(), constant.begin() + (long) n, 0.25f);
    fft.forward (constant.data());
    EXPECT_FLOAT_EQ (constant[0], 0.25f * (float) n);
    for (size_t i = 1; i < n + 2; ++i)
        ASSERT_NEAR (constant[i], 0.0f, 1e-5f * (float) n) << i;
}

TEST_P (RealFftOrders, InverseOfForwardGivesTheInputBackAndZerosAbove)
{
    lab::RealFft fft (GetParam());
    const size_t n = fft.getSize();
    auto data = randomSignal (n, 3);
    const std::vector<float> input (data.begin(), data.begin() + (long) n);

    fft.forward (data.data());
    data[1] = 123.0f;          // the always-zero imaginary slots are ignored
    data[n + 1] = -7.0f;
    for (size_t i = n + 2; i < 2 * n; ++i)
        data[i] = 99.0f;       // whatever lies above the spectrum is overwritten with zeros

    fft.inverse (data.data());

    // Recovering the input within 1e-5 means the forward-then-inverse round trip includes the 1/n
    // scaling.
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR (data[i], input[i], 1e-5f) << i;
    for (size_t i = n; i < 2 * n; ++i)
        ASSERT_EQ (data[i], 0.0f) << i;
}

TEST_P (RealFftOrders, SplitRowsHoldTheInterleavedSpectrumBitForBit)
{
    lab::RealFft fft (GetParam());
    const size_t n = fft.getSize(), bins = n / 2 + 1;
    auto interleaved = randomSignal (n, 7);
    auto samples = interleaved;
    // The rows start at 5.0, so any entry forwardSplit leaves unwritten would fail the comparison.
    // samples is a separate copy because forward overwrites interleaved.
    std::vector<float> re (bins, 5.0f), im (bins, 5.0f);

    fft.forward (interleaved.data());
    fft.forwardSplit (samples.data(), re.data(), im.data());

    for (size_t k = 0; k < bins; ++k)
    {
        ASSERT_EQ (re[k], interleaved[2 * k]) << k;
        ASSERT_EQ (im[k], interleaved[2 * k + 1]) << k;
    }

    // Back from the split rows: the interleaved inverse's samples, and nothing written above N.
    re[0] += 0.25f;
    im[0] = 123.0f;            // ignored, as the interleaved inverse ignores its slot
    im[bins - 1] = -7.0f;
    interleaved[0] += 0.25f;
    // Unlike inverse, inverseSplit must leave everything from n upward at 99, so only the first n
    // samples are compared.
    std::vector<float> back (2 * n, 99.0f);
    fft.inverseSplit (re.data(), im.data(), back.data());
    fft.inverse (interleaved.data());

    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ (back[i], interleaved[i]) << i;
    for (size_t i = n; i < 2 * n; ++i)
        ASSERT_EQ (back[i], 99.0f) << i;
}

TEST_P (RealFftOrders, TransformsAllocateNothing)
{
    lab::RealFft fft (GetParam());
    auto data = randomSignal (fft.getSize(), 5);
    const size_t bins = fft.getSize() / 2 + 1;
    std::vector<float> re (bins), im (bins);

    const testsupport::AllocationCounter counter;
    fft.forward (data.data());
    fft.inverse (data.data());
    fft.forwardSplit (data.data(), re.data(), im.data());
    fft.inverseSplit (re.data(), im.data(), data.data());
    EXPECT_EQ (counter.count(), 0);
}

// Orders 1 to 16 give lengths 2 to 65536.
INSTANTIATE_TEST_SUITE_P (Orders, RealFftOrders, testing::Values (1, 2, 3, 8, 9, 11, 14, 16));

TEST (RealFft, LengthOneLeavesTheDataUnchanged)
{
    // With length one, forward followed by inverse must leave all four floats unchanged.
    lab::RealFft fft (0);
    std::vector<float> data { 0.5f, 2.0f, 3.0f, 4.0f };
    fft.forward (data.data());
    fft.inverse (data.data());
    EXPECT_EQ (data, (std::vector<float> { 0.5f, 2.0f, 3.0f, 4.0f }));
}
