#pragma once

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
inline void complexMac (const float* __restrict aRe, const float* __restrict aIm,
                        const float* __restrict bRe, const float* __restrict bIm,
                        float* __restrict yRe, float* __restrict yIm, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        yRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        yIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
}

} // namespace lab
