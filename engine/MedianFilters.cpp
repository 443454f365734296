#include "MedianFilters.h"

#include "MedianNetwork.h"
#include "VectorKernels.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lab
{

namespace
{
    template <int Lanes, typename Net>
    inline void runNetwork (const Net& net, float (*v)[Lanes]) noexcept
    {
        for (int c = 0; c < net.size; ++c)
        {
            const auto cmp = net.comparators[static_cast<size_t> (c)];
            float* a = v[cmp.low];
            float* b = v[cmp.high];

            for (int l = 0; l < Lanes; ++l)
            {
                const float lo = std::min (a[l], b[l]);
                const float hi = std::max (a[l], b[l]);
                a[l] = lo;
                b[l] = hi;
            }
        }
    }
}

void slidingMedian (const float* src, int n, int width, float* out, float* window, int begin, int end) noexcept
{
    if (n < 1 || end <= begin)
        return;

    const int h = width / 2;
    const auto at = [src, n] (int j) { return src[std::clamp (j, 0, n - 1)]; };

    if (begin == 0)
    {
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
        std::fill_n (padded.data(), 8, src[0]);
        std::copy_n (src, n, padded.data() + 8);
        std::fill_n (padded.data() + 8 + n, 16, src[n - 1]);
    }

    vectorKernels().median17 (padded.data(), out, begin, end);
}

namespace
{
    template <int Count, typename Net>
    float medianOf (const float* values, const Net& net) noexcept
    {
        float v[Count][1];
        for (int j = 0; j < Count; ++j)
            v[j][0] = values[j];

        runNetwork<1> (net, v);
        return v[Count / 2][0];
    }
}

float median17Of (const float* values) noexcept { return medianOf<17> (values, medianNetwork17); }

float median9 (const float* values) noexcept { return medianOf<9> (values, medianNetwork9); }

void median9x4 (const float* const* rows, int offset, float* out) noexcept
{
    float v[9][4];

    for (int j = 0; j < 9; ++j)
        for (int l = 0; l < 4; ++l)
            v[j][l] = rows[j][offset + l];

    runNetwork<4> (medianNetwork9, v);

    for (int l = 0; l < 4; ++l)
        out[l] = v[4][l];
}

} // namespace lab
