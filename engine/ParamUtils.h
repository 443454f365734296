#pragma once

#include <algorithm>
#include <climits>
#include <cmath>

namespace lab
{

/** A float setting turned into an int. A non-finite value leaves `current` as it is; a finite
    one is clamped to [lowest, highest] before it is truncated toward zero, so no value can
    overflow the conversion. */
inline int toIntSetting (float value, int current, int lowest = INT_MIN, int highest = INT_MAX) noexcept
{
    if (! std::isfinite (value))
        return current;

    return static_cast<int> (std::clamp (static_cast<double> (value), static_cast<double> (lowest),
                                         static_cast<double> (highest)));
}

/** A median width: truncated toward zero, made odd by setting the lowest bit, then clamped to
    [lowest, highest] (both odd). A non-finite value leaves `current` as it is. */
inline int toOddWidth (float value, int current, int lowest, int highest) noexcept
{
    if (! std::isfinite (value))
        return current;

    return std::clamp (toIntSetting (value, current, INT_MIN + 1, INT_MAX - 1) | 1, lowest, highest);
}

/** A continuous setting clamped to its bounds (an infinity to the bound on its side); a NaN
    leaves `current` as it is. */
inline float clampSetting (float value, float current, float lowest, float highest) noexcept
{
    return std::isnan (value) ? current : std::clamp (value, lowest, highest);
}

} // namespace lab
