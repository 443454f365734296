#include "MedianFilters.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lab
{

namespace
{
    struct Comparator
    {
        int low, high;
    };

    template <int MaxComparators>
    struct Network
    {
        std::array<Comparator, MaxComparators> comparators {};
        int size = 0;
    };

    /** Batcher's odd-even merge sort for `inputs` values (the network for the next power of
        two with every comparator that touches a missing input left out), then pruned to the
        comparators that the median output depends on. A median selector with no branches. */
    template <int MaxComparators>
    constexpr Network<MaxComparators> medianNetwork (int inputs)
    {
        int padded = 1;
        while (padded < inputs)
            padded *= 2;

        Network<MaxComparators> sorter;

        for (int p = 1; p < padded; p *= 2)
            for (int k = p; k >= 1; k /= 2)
                for (int j = k % p; j <= padded - 1 - k; j += 2 * k)
                    for (int i = 0; i <= std::min (k - 1, padded - j - k - 1); ++i)
                        if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < inputs)
                            sorter.comparators[static_cast<size_t> (sorter.size++)] = { i + j, i + j + k };

        // Walk back from the middle output, keeping what feeds it.
        std::array<bool, 64> needed {};
        needed[static_cast<size_t> (inputs / 2)] = true;
        std::array<bool, MaxComparators> keep {};

        for (int c = sorter.size - 1; c >= 0; --c)
        {
            const auto cmp = sorter.comparators[static_cast<size_t> (c)];

            if (needed[static_cast<size_t> (cmp.low)] || needed[static_cast<size_t> (cmp.high)])
            {
                keep[static_cast<size_t> (c)] = true;
                needed[static_cast<size_t> (cmp.low)] = needed[static_cast<size_t> (cmp.high)] = true;
            }
        }

        Network<MaxComparators> pruned;

        for (int c = 0; c < sorter.size; ++c)
            if (keep[static_cast<size_t> (c)])
                pruned.comparators[static_cast<size_t> (pruned.size++)] = sorter.comparators[static_cast<size_t> (c)];

        return pruned;
    }

    constexpr auto network17 = medianNetwork<256> (17);
    constexpr auto network9 = medianNetwork<128> (9);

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

    for (int i = begin; i < end; ++i)
    {
        out[i] = window[h];

        const float leaving = at (i - h);
        const float entering = at (i + h + 1);

        if (leaving == entering)
            continue;

        // One counting pass gives both sorted positions.
        int a = 0, b = 0;

        for (int j = 0; j < width; ++j)
        {
            a += window[j] < leaving ? 1 : 0;
            b += window[j] < entering ? 1 : 0;
        }

        if (a < b)
        {
            std::memmove (window + a, window + a + 1, sizeof (float) * static_cast<size_t> (b - 1 - a));
            window[b - 1] = entering;
        }
        else
        {
            std::memmove (window + b + 1, window + b, sizeof (float) * static_cast<size_t> (a - b));
            window[b] = entering;
        }
    }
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

    int i = begin;

    for (; i + 4 <= end; i += 4)
    {
        float v[17][4];

        for (int j = 0; j < 17; ++j)
            for (int l = 0; l < 4; ++l)
                v[j][l] = padded[static_cast<size_t> (i + l + j)];

        runNetwork<4> (network17, v);

        for (int l = 0; l < 4; ++l)
            out[i + l] = v[8][l];
    }

    for (; i < end; ++i)
        out[i] = median17Of (padded.data() + i);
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

float median17Of (const float* values) noexcept { return medianOf<17> (values, network17); }

float median9 (const float* values) noexcept { return medianOf<9> (values, network9); }

void median9x4 (const float* const* rows, int offset, float* out) noexcept
{
    float v[9][4];

    for (int j = 0; j < 9; ++j)
        for (int l = 0; l < 4; ++l)
            v[j][l] = rows[j][offset + l];

    runNetwork<4> (network9, v);

    for (int l = 0; l < 4; ++l)
        out[l] = v[4][l];
}

} // namespace lab
