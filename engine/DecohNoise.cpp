#include "DecohNoise.h"

#include <algorithm>
#include <cmath>

namespace lab::decohnoise
{

void fill (uint32_t& state, float* dest, int position, int count, int length) noexcept
{
    const int drawn = std::clamp (length - position, 0, count);
    uint32_t s = state;

    for (int i = 0; i < drawn; ++i)
        dest[i] = next (s);

    std::fill (dest + drawn, dest + count, 0.0f);
    state = s;
}

namespace
{
    Jump multiply (const Jump& a, const Jump& b) noexcept
    {
        Jump product;

        for (size_t i = 0; i < 32; ++i)
            product.columns[i] = apply (a, b.columns[i]);

        return product;
    }
}

uint32_t apply (const Jump& jump, uint32_t state) noexcept
{
    uint32_t result = 0;

    for (size_t i = 0; i < 32; ++i)
        result ^= jump.columns[i] & (0u - ((state >> i) & 1u));

    return result;
}

Jump jumpOf (uint64_t steps) noexcept
{
    Jump result, power;

    for (size_t i = 0; i < 32; ++i)
    {
        result.columns[i] = 1u << i;
        uint32_t column = 1u << i;
        next (column);
        power.columns[i] = column;
    }

    for (; steps != 0; steps >>= 1)
    {
        if ((steps & 1u) != 0)
            result = multiply (power, result);

        power = multiply (power, power);
    }

    return result;
}

namespace
{
    /** Calls weigh (i, w) with the envelope's weight w for each of `count` positions from
        `position` on that lies before `length`, and beyond (i) for each one at or past it. */
    template <typename Weigh, typename Beyond>
    void walkEnvelope (int position, int count, int length, float rise, Weigh&& weigh, Beyond&& beyond) noexcept
    {
        const double riseEnd = static_cast<double> (rise) * static_cast<double> (length);
        const double fallLength = std::max (static_cast<double> (length) - riseEnd, 1.0);
        const double pi = 3.14159265358979323846;

        // The cosine of each segment runs as a rotation, restarted exactly wherever a call or a
        // segment begins, so that the result does not depend on how the response is cut up.
        int segment = -1;
        double c = 1.0, s = 0.0, stepC = 1.0, stepS = 0.0;

        for (int i = 0; i < count; ++i)
        {
            const int n = position + i;

            if (n >= length)
            {
                beyond (i);
                continue;
            }

            const double x = static_cast<double> (n);
            const int here = x < riseEnd ? 0 : 1;

            if (here != segment)
            {
                segment = here;
                const double phase = here == 0 ? pi * x / riseEnd : pi * (x - riseEnd) / fallLength;
                const double step = here == 0 ? pi / riseEnd : pi / fallLength;
                c = std::cos (phase);
                s = std::sin (phase);
                stepC = std::cos (step);
                stepS = std::sin (step);
            }
            else
            {
                const double nextC = c * stepC - s * stepS;
                s = s * stepC + c * stepS;
                c = nextC;
            }

            const double w = segment == 0 ? 0.5 - 0.5 * c : 0.5 + 0.5 * c;
            weigh (i, static_cast<float> (w));
        }
    }
}

void applyEnvelope (float* samples, int position, int count, int length, float rise, float gain) noexcept
{
    walkEnvelope (position, count, length, rise,
                  [=] (int i, float w) { samples[i] = samples[i] * w * gain; },
                  [=] (int i) { samples[i] = 0.0f; });
}

void envelopeWeights (float* weights, int position, int count, int length, float rise) noexcept
{
    walkEnvelope (position, count, length, rise,
                  [=] (int i, float w) { weights[i] = w; },
                  [=] (int i) { weights[i] = 0.0f; });
}

void applyWeights (float* samples, const float* weights, int position, int count, int length, float gain) noexcept
{
    const int weighted = std::clamp (length - position, 0, count);

    for (int i = 0; i < weighted; ++i)
        samples[i] = samples[i] * weights[i] * gain;

    std::fill (samples + weighted, samples + count, 0.0f);
}

float gainForLength (int length) noexcept
{
    // Uniform noise has a mean square of 1/3 and the bump envelope one of 0.375, so this gain
    // gives the whole response unit energy: an impulse keeps its energy through the node.
    return static_cast<float> (1.0 / std::sqrt (static_cast<double> (length) * 0.375 / 3.0));
}

} // namespace lab::decohnoise
