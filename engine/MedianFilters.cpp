/*
 * Computes running medians over one row with edge replication. The sort state is primed only on a
 * row's first call (begin == 0), and the per-bin stepping is left to the vector kernels.
 */
#include "MedianFilters.h"

#include "VectorKernels.h"

#include <algorithm>

namespace lab
{

void slidingMedian (const float* src, int n, int width, float* out, float* window, int begin, int end) noexcept
{
    if (n < 1 || end <= begin)
        return;

    const int h = width / 2;
    const auto at = [src, n] (int j) { return src[std::clamp (j, 0, n - 1)]; };

    if (begin == 0)
    {
        // For width 5 (h = 2) the window starts as src[0], src[0], src[0], src[1], src[2].
        for (int j = 0; j < width; ++j)
            window[j] = at (j - h);

        std::sort (window, window + width);
    }

    vectorKernels().slidingMedianSteps (src, n, width, out, window, begin, end);
}

void median17 (std::vector<float>& padded, const float* src, int n, float* out, int begin, int end) noexcept
{
    if (n < 1 || end <= begin || padded.size() < static_cast<size_t> (n) + 24)
        return;

    if (begin == 0)
    {
        // Layout: 8 copies of the first bin, then the n bins, then 16 copies of the last bin,
        // which is the n + 24 that the size check requires.
        std::fill_n (padded.data(), 8, src[0]);
        std::copy_n (src, n, padded.data() + 8);
        std::fill_n (padded.data() + 8 + n, 16, src[n - 1]);
    }

    vectorKernels().median17 (padded.data(), out, begin, end);
}

} // namespace lab
