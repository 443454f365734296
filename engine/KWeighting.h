#pragma once

#include "Biquad.h"

namespace lab
{

struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** The two K-weighting stages (a high shelf, then a high-pass), derived for any rate. */
struct KWeightingDesign
{
    BiquadCoefficients shelf;
    BiquadCoefficients highPass;
};

KWeightingDesign designKWeighting (double sampleRate) noexcept;

/** A running K-weighted mean square with a 6-second time constant, averaged over the
    channels. The samples it is given are only read. */
struct KWeighting
{
    double meanSquare = 0.0;
    float coefficient = 0.0f;
    StereoBiquad shelf;
    StereoBiquad highPass;

    /** Designs both stages and the tracker coefficient for the rate. */
    void prepare (double sampleRate) noexcept;

    /** Clears the mean square and the section states; keeps the design. */
    void reset() noexcept;

    /** Both channels in one pass. rms, when given, receives sqrt (meanSquare) per sample. */
    void processStereo (const float* left, const float* right, int n, float* rms) noexcept;

    void processMono (const float* samples, int n, float* rms) noexcept;

private:
    void restartIfInvalid() noexcept;
};

} // namespace lab
