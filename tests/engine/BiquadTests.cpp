/*
 * Checks lab::Biquad against references built here: a cookbook low-pass, a direct-form difference
 * equation run beside the section, and the transfer function evaluated on the unit circle. The
 * default section must pass input unchanged, its impulse response must follow the recursion, and
 * the spectrum of a truncated impulse response must match H(w) in magnitude and phase.
 * StereoBiquad must keep separate state per channel across two process calls, with both channels
 * using the pair's coefficients.
 */
#include <Biquad.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
    struct Coefficients { double b0, b1, b2, a1, a2; };

    // A resonant low-pass (cookbook form), normalised so a0 = 1.
    Coefficients lowPass (double fs, double f0, double q)
    {
        // Normalised angular frequency in radians per sample; 1000 Hz at 48 kHz gives 2π/48, about
        // 0.131.
        const double w = 2.0 * M_PI * f0 / fs;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        const double c = std::cos (w);
        // Every term is divided by a0, so the section runs with a0 = 1, and a1 and a2 are the
        // feedback terms that the recursion subtracts.
        return { (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    }

    std::complex<double> transferFunction (const Coefficients& k, double w)
    {
        const auto z1 = std::polar (1.0, -w);
        const auto z2 = z1 * z1;
        // z1 is e^(-jw), the one-sample delay on the unit circle, so this is (b0 + b1 z^-1 + b2
        // z^-2) / (1 + a1 z^-1 + a2 z^-2).
        return (k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + k.a1 * z1 + k.a2 * z2);
    }
}

TEST (Biquad, DefaultSectionPassesTheSignalThrough)
{
    lab::Biquad section;

    for (double x : { 1.0, -0.5, 0.25, 3.0, 0.0 })
        EXPECT_EQ (section.step (x), x);
}

TEST (Biquad, ImpulseResponseMatchesTheDirectFormDifferenceEquation)
{
    const auto k = lowPass (48000.0, 1000.0, 2.0);
    lab::Biquad section;
    section.setCoefficients (k.b0, k.b1, k.b2, k.a1, k.a2);

    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    for (int n = 0; n < 2000; ++n)
    {
        // A second impulse of -0.5 at sample 700 lands on whatever the first response has left, so
        // the section must add new input to the state it carries.
        const double x = (n == 0 ? 1.0 : 0.0) + (n == 700 ? -0.5 : 0.0);
        const double reference = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = reference;

        ASSERT_NEAR (section.step (x), reference, 1e-12) << "sample " << n;
    }
}

TEST (Biquad, FrequencyResponseMatchesTheTransferFunction)
{
    const auto k = lowPass (48000.0, 2500.0, 0.7071);
    lab::Biquad section;
    section.setCoefficients (k.b0, k.b1, k.b2, k.a1, k.a2);

    constexpr int length = 4096;
    std::vector<double> h (length);

    for (int n = 0; n < length; ++n)
        h[(size_t) n] = section.step (n == 0 ? 1.0 : 0.0);

    for (double f : { 100.0, 1000.0, 2500.0, 5000.0, 12000.0, 20000.0 })
    {
        const double w = 2.0 * M_PI * f / 48000.0;
        std::complex<double> measured;

        for (int n = 0; n < length; ++n)
            measured += h[(size_t) n] * std::polar (1.0, -w * n);

        const auto expected = transferFunction (k, w);
        EXPECT_NEAR (std::abs (measured), std::abs (expected), 1e-9) << f << " Hz";
        EXPECT_NEAR (std::arg (measured), std::arg (expected), 1e-9) << f << " Hz";
    }

    // The cookbook low-pass has magnitude Q at f0, so Q 0.7071 gives about sqrt(0.5), 3 dB down.
    EXPECT_NEAR (std::abs (transferFunction (k, 2.0 * M_PI * 2500.0 / 48000.0)), std::sqrt (0.5), 1e-3);
}

TEST (StereoBiquad, ChannelsKeepTheirOwnStateWithTheLeftCoefficients)
{
    const auto k = lowPass (44100.0, 500.0, 1.0);
    lab::StereoBiquad pair;
    pair.setCoefficients (k.b0, k.b1, k.b2, k.a1, k.a2);
    pair.right.setCoefficients (1, 0, 0, 0, 0);     // stale: the left section's coefficients rule

    lab::Biquad reference;
    reference.setCoefficients (k.b0, k.b1, k.b2, k.a1, k.a2);
    std::vector<float> h (64);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<float> (reference.step (i == 0 ? 1.0 : 0.0));

    // Impulses at different times: shared state would smear one channel into the other.
    std::vector<float> left (64, 0.0f), right (64, 0.0f);
    left[0] = 1.0f;
    right[10] = 1.0f;

    pair.process (left.data(), right.data(), 32);
    // The second call starts at sample 32, so both channels' filter state must survive the gap
    // between calls.
    pair.process (left.data() + 32, right.data() + 32, 32);

    for (size_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ (left[i], h[i]) << i;
        // The right impulse came 10 samples later, so its output is h shifted by 10 and exactly
        // zero before that.
        EXPECT_EQ (right[i], i < 10 ? 0.0f : h[i - 10]) << i;
    }
}
