#pragma once

// What the decoherence node's source files share beside its class: a few small helpers, and
// the accessor that every partition product asks twice, defined here so that the per-sample
// code keeps it inline.

#include "DecohNode.h"

#include <algorithm>
#include <cstddef>

namespace lab
{

namespace decohdetail
{
    inline constexpr double pi = 3.14159265358979323846;

    inline int ceilDiv (int a, int b) noexcept { return (a + b - 1) / b; }

    inline float clampLowFirst (float x, float lo, float hi) noexcept
    {
        return x < lo ? lo : (x > hi ? hi : x);
    }
}

inline int DecohNode::firstLevelParts (int slot) const noexcept
{
    const auto s = static_cast<size_t> (slot);
    return std::min (slotParts[s], slotLevel1Parts[s]);
}

} // namespace lab
