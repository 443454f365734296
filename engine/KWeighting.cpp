/*
 * Derives the shelf and high-pass biquads of K-weighting from the sample rate. Each sample then
 * runs through the shelf and the high-pass into a one-pole mean-square tracker held in double
 * precision. In stereo, the squares of the two channels are averaged first.
 */
#include "KWeighting.h"

#include "ChainConfig.h"

#include <cmath>

namespace lab
{

KWeightingDesign designKWeighting (double sampleRate) noexcept
{
    const double fs = sanitiseSampleRate (sampleRate);
    KWeightingDesign design;

    {
        // Both stages take k = tan(constant / fs), the bilinear-transform prewarp, so the
        // coefficients follow the rate; the feedback terms are normalised by a0.
        const double k = std::tan (5284.078578647628 / fs);
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;

        auto& s = design.shelf;
        s.b0 = (vh + vb * k / q + k * k) / a0;
        s.b1 = 2.0 * (k * k - vh) / a0;
        s.b2 = (vh - vb * k / q + k * k) / a0;
        s.a1 = 2.0 * (k * k - 1.0) / a0;
        s.a2 = (1.0 - k / q + k * k) / a0;
    }

    {
        const double k = std::tan (119.8061151453059 / fs);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;

        auto& h = design.highPass;
        h.b0 = 1.0;
        h.b1 = -2.0;
        h.b2 = 1.0;
        h.a1 = 2.0 * (k * k - 1.0) / a0;
        h.a2 = (1.0 - k / q + k * k) / a0;
    }

    return design;
}

void KWeighting::prepare (double sampleRate) noexcept
{
    const double fs = sanitiseSampleRate (sampleRate);
    const auto design = designKWeighting (fs);
    const auto& s = design.shelf;
    const auto& h = design.highPass;

    shelf.setCoefficients (s.b0, s.b1, s.b2, s.a1, s.a2);
    highPass.setCoefficients (h.b0, h.b1, h.b2, h.a1, h.a2);
    // One-pole coefficient for a 6-second time constant: at 48 kHz it is 1 - exp(-1 / 288000),
    // about 3.5e-6.
    coefficient = 1.0f - std::exp (-1.0f / (6.0f * static_cast<float> (fs)));
}

void KWeighting::reset() noexcept
{
    meanSquare = 0.0;
    shelf.resetState();
    highPass.resetState();
}

void KWeighting::restartIfInvalid() noexcept
{
    // One non-finite sample would otherwise hold the mean square (and every gain built on it)
    // at NaN or infinity until the next reset.
    if (! std::isfinite (meanSquare))
        reset();
}

void KWeighting::processStereo (const float* left, const float* right, int n, float* rms) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto yl = static_cast<float> (highPass.left.step (static_cast<float> (shelf.left.step (left[i]))));
        const auto yr = static_cast<float> (highPass.right.step (static_cast<float> (shelf.right.step (right[i]))));
        // The two squares are averaged, so identical left and right signals read the same as
        // either channel alone.
        const float mean = (yl * yl + yr * yr) * 0.5f;
        meanSquare += (static_cast<double> (mean) - meanSquare) * coefficient;
        // This is checked on every sample, so after a NaN the tracker and the filter states
        // restart from zero and the rest of the block still yields finite rms.
        restartIfInvalid();

        if (rms != nullptr)
            rms[i] = static_cast<float> (std::sqrt (meanSquare));
    }
}

void KWeighting::processMono (const float* samples, int n, float* rms) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto y = static_cast<float> (highPass.left.step (static_cast<float> (shelf.left.step (samples[i]))));
        meanSquare += (static_cast<double> (y * y) - meanSquare) * coefficient;
        restartIfInvalid();

        if (rms != nullptr)
            rms[i] = static_cast<float> (std::sqrt (meanSquare));
    }
}

} // namespace lab
