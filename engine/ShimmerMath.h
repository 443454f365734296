#pragma once

#include <cmath>
#include <cstdint>

namespace lab::shimmermath
{

/** xorshift32 step (shifts 13, 17, 5); returns the top 24 bits as a value in [0, 1). */
inline double nextUniform (uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double> (state >> 8) * (1.0 / 16777216.0);
}

inline double frac (double x) noexcept { return x - std::floor (x); }

/** Index into a ring of the given length for any signed position. */
inline int wrapIndex (int64_t index, int length) noexcept
{
    const auto wrapped = index % length;
    return static_cast<int> (wrapped < 0 ? wrapped + length : wrapped);
}

/** Leaves |x| <= 1 alone and bends larger values towards a magnitude of 2. */
inline double softLimit (double x) noexcept
{
    const double a = std::abs (x);
    return a > 1.0 ? std::copysign (1.0 + std::tanh (a - 1.0), x) : x;
}

/** Weights of a six-point Lagrange read with the points at -2 .. 3; x = 0 gives the third
    point, x = 1 the fourth. */
template <typename T>
void lagrangeWeights (double x, T (&w)[6]) noexcept
{
    const double xp2 = x + 2.0, xp1 = x + 1.0, xm1 = x - 1.0, xm2 = x - 2.0, xm3 = x - 3.0;
    w[0] = static_cast<T> (-x * xp1 * xm1 * xm2 * xm3 / 120.0);
    w[1] = static_cast<T> (xp2 * x * xm1 * xm2 * xm3 / 24.0);
    w[2] = static_cast<T> (-xp2 * xp1 * xm1 * xm2 * xm3 / 12.0);
    w[3] = static_cast<T> (xp2 * xp1 * x * xm2 * xm3 / 12.0);
    w[4] = static_cast<T> (-xp2 * xp1 * x * xm1 * xm3 / 24.0);
    w[5] = static_cast<T> (xp2 * xp1 * x * xm1 * xm2 / 120.0);
}

/** Gain of a transposing tap at its phase: fades in over `fade`, holds to 0.5, fades out
    over the next `fade`, then stays silent. */
inline double tapGain (double phase, float weight, double fade) noexcept
{
    constexpr double halfPi = 1.5707963267948966;

    if (! (weight > 1e-6f))
        return 0.0;

    if (fade <= 1e-12)
        return phase <= 0.5 ? 1.0 : 0.0;

    if (phase <= fade)
        return std::pow (std::sin (phase / fade * halfPi), 1.5);

    if (phase <= 0.5)
        return 1.0;

    if (phase <= 0.5 + fade)
        return std::pow (std::sin ((0.5 + fade - phase) / fade * halfPi), 1.5);

    return 0.0;
}

} // namespace lab::shimmermath
