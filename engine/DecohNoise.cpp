#include "DecohNoise.h"

#include <algorithm>
#include <cmath>

namespace lab::decohnoise
{

void fill (uint32_t& state, float* dest, int position, int count, int length) noexcept
{
    for (int i = 0; i < count; ++i)
        dest[i] = position + i < length ? next (state) : 0.0f;
}

void applyEnvelope (float* samples, int position, int count, int length, float rise, float gain) noexcept
{
    const double riseEnd = static_cast<double> (rise) * static_cast<double> (length);
    const double fallLength = std::max (static_cast<double> (length) - riseEnd, 1.0);
    const double pi = 3.14159265358979323846;

    for (int i = 0; i < count; ++i)
    {
        const int n = position + i;

        if (n >= length)
        {
            samples[i] = 0.0f;
            continue;
        }

        const double x = static_cast<double> (n);
        const double w = x < riseEnd ? 0.5 - 0.5 * std::cos (pi * x / riseEnd)
                                     : 0.5 + 0.5 * std::cos (pi * (x - riseEnd) / fallLength);
        samples[i] = samples[i] * static_cast<float> (w) * gain;
    }
}

float gainForLength (int length) noexcept
{
    // Uniform noise has a mean square of 1/3 and the bump envelope one of 0.375, so this gain
    // gives the whole response unit energy: an impulse keeps its energy through the node.
    return static_cast<float> (1.0 / std::sqrt (static_cast<double> (length) * 0.375 / 3.0));
}

} // namespace lab::decohnoise
