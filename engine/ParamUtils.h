#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab
{

/** Turns a float setting into an int by truncation toward zero, the one way every node
    converts its integer settings. A value that is not finite is ignored (returns false and
    leaves `target` alone); a finite one is clamped to [lo, hi] before the conversion, so the
    conversion can never overflow. */
inline bool truncateSetting (float value, int& target,
                             int lo = std::numeric_limits<int>::min(),
                             int hi = std::numeric_limits<int>::max()) noexcept
{
    if (! std::isfinite (value))
        return false;

    // Every int is exact in double, so the clamp happens before anything can overflow.
    target = static_cast<int> (std::clamp (static_cast<double> (value), static_cast<double> (lo),
                                           static_cast<double> (hi)));
    return true;
}

} // namespace lab
