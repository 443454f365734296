#pragma once

#include "VectorKernels.h"

#include <algorithm>
#include <vector>

namespace lab
{

inline void zero (std::vector<float>& v) noexcept
{
    std::fill (v.begin(), v.end(), 0.0f);
}

/** y += a * b over split complex arrays (real and imaginary parts apart), the inner loop of a
    partitioned convolution. */
inline void complexMac (const float* aRe, const float* aIm, const float* bRe, const float* bIm,
                        float* yRe, float* yIm, int count) noexcept
{
    vectorKernels().complexMac (aRe, aIm, bRe, bIm, yRe, yIm, count);
}

/** y += a * b and z += a * c in one pass over a; each as complexMac would give it. */
inline void complexMacPair (const float* aRe, const float* aIm,
                            const float* bRe, const float* bIm, float* yRe, float* yIm,
                            const float* cRe, const float* cIm, float* zRe, float* zIm, int count) noexcept
{
    vectorKernels().complexMacPair (aRe, aIm, bRe, bIm, yRe, yIm, cRe, cIm, zRe, zIm, count);
}

} // namespace lab
