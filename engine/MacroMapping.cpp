/*
 * Turns one macro amount into nine settings by linear interpolation between the two rows of
 * macroTable whose amounts enclose it, and returns the clamped amount itself in slot 0.
 */
#include "MacroMapping.h"

#include <algorithm>

namespace lab
{

const std::array<std::array<float, 10>, 7> macroTable { {
    { 0.0f,  0.0f, 1.0f, 18.0f, 0.0f, 0.35f, 0.5f, 0.5f, 0.0f, 0.0f },
    { 0.05f, 1.0f, 1.0f, 18.0f, 1.0f, 0.35f, 0.5f, 0.5f, 1.0f, 0.0f },
    { 0.1f,  1.0f, 1.0f, 18.0f, 1.0f, 0.7f,  0.5f, 0.5f, 1.0f, 0.0f },
    { 0.25f, 1.0f, 1.0f, 18.0f, 1.0f, 1.4f,  0.5f, 0.5f, 1.0f, 0.0f },
    { 0.5f,  1.0f, 2.0f, 18.0f, 1.0f, 2.8f,  0.3f, 0.5f, 1.0f, 0.0f },
    { 0.75f, 1.0f, 2.0f, 18.0f, 1.0f, 5.6f,  0.3f, 1.0f, 1.0f, 0.0f },
    { 1.0f,  1.0f, 3.0f, 12.0f, 1.0f, 5.6f,  0.3f, 1.0f, 1.0f, 1.0f },
} };

std::array<float, 10> interpolateMacroTable (float amount) noexcept
{
    // A NaN amount falls to the first row rather than propagating.
    const float a = amount > 0.0f ? std::min (amount, 1.0f) : 0.0f;

    size_t i = 0;
    // The loop stops at i = 5, so upper is at most row 6. For a = 0.3 it ends at i = 3 (0.25 ≤ 0.3
    // < 0.5), which gives t = 0.2 and column 5 = 1.4 + 1.4 × 0.2 = 1.68.
    while (i < 5 && macroTable[i + 1][0] <= a)
        ++i;

    const auto& lower = macroTable[i];
    const auto& upper = macroTable[i + 1];
    const float t = (a - lower[0]) / std::max (upper[0] - lower[0], 0.000001f);

    std::array<float, 10> result {};
    result[0] = a;

    for (size_t k = 1; k < 10; ++k)
        result[k] = lower[k] + (upper[k] - lower[k]) * t;

    return result;
}

} // namespace lab
