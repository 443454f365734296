#pragma once

#include <vector>

namespace lab
{

/** Running median across a row of `n` values with edge replication (an index below 0 reads
    bin 0, one past the end reads the last bin): for every bin i in [begin, end), out[i] is the
    median of src[i - width/2 ... i + width/2]. `width` is odd, 3..129. `window` holds at least
    `width` floats and keeps the sorted neighbourhood between calls, so a call with begin > 0
    continues where the previous call on the same row and width stopped. */
void slidingMedian (const float* src, int n, int width, float* out, float* window, int begin, int end) noexcept;

/** The same for width 17 through a fixed min/max network, a vector of bins at a time (see
    VectorKernels.h). `padded` holds at least n + 24 floats; a call with begin = 0 fills it from
    the row, a call with begin > 0 reuses it. */
void median17 (std::vector<float>& padded, const float* src, int n, float* out, int begin, int end) noexcept;

} // namespace lab
