#pragma once

// What the decoherence node's source files share beside its class: a few small helpers, and
// the accessor that every partition product asks twice, defined here so that the per-sample
// code keeps it inline.

#include "DecohNode.h"
#include "SpectralMath.h"

#include <algorithm>
#include <cstddef>
#include <vector>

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

    /** Clears all that a channel would still sound from: the coming output block, both
        accumulators and the three tails. */
    inline void silenceChannel (DecohChannel& ch, std::vector<float>& coming) noexcept
    {
        zero (coming);

        for (size_t a = 0; a < 2; ++a)
        {
            zero (ch.accRe[a]);
            zero (ch.accIm[a]);
        }

        for (size_t s = 0; s < 3; ++s)
            zero (ch.tail[s]);
    }
}

inline int DecohNode::firstLevelParts (int slot) const noexcept
{
    const auto s = static_cast<size_t> (slot);
    return std::min (slotParts[s], slotLevel1Parts[s]);
}

} // namespace lab
