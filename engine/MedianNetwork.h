#pragma once

#include <array>
#include <cstddef>

namespace lab
{

struct Comparator
{
    int low, high;
};

template <int MaxComparators>
struct MedianNetwork
{
    std::array<Comparator, MaxComparators> comparators {};
    int size = 0;
};

/** Batcher's odd-even merge sort for `inputs` values (the network for the next power of two
    with every comparator that touches a missing input left out), then pruned to the
    comparators that the median output depends on. A median selector with no branches; built at
    compile time only. */
template <int MaxComparators>
constexpr MedianNetwork<MaxComparators> makeMedianNetwork (int inputs)
{
    int padded = 1;
    while (padded < inputs)
        padded *= 2;

    MedianNetwork<MaxComparators> sorter;

    for (int p = 1; p < padded; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j <= padded - 1 - k; j += 2 * k)
                for (int i = 0; i <= (k - 1 < padded - j - k - 1 ? k - 1 : padded - j - k - 1); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < inputs)
                        sorter.comparators[static_cast<std::size_t> (sorter.size++)] = { i + j, i + j + k };

    // Walk back from the middle output, keeping what feeds it.
    std::array<bool, 64> needed {};
    needed[static_cast<std::size_t> (inputs / 2)] = true;
    std::array<bool, MaxComparators> keep {};

    for (int c = sorter.size - 1; c >= 0; --c)
    {
        const auto cmp = sorter.comparators[static_cast<std::size_t> (c)];

        if (needed[static_cast<std::size_t> (cmp.low)] || needed[static_cast<std::size_t> (cmp.high)])
        {
            keep[static_cast<std::size_t> (c)] = true;
            needed[static_cast<std::size_t> (cmp.low)] = needed[static_cast<std::size_t> (cmp.high)] = true;
        }
    }

    MedianNetwork<MaxComparators> pruned;

    for (int c = 0; c < sorter.size; ++c)
        if (keep[static_cast<std::size_t> (c)])
            pruned.comparators[static_cast<std::size_t> (pruned.size++)] = sorter.comparators[static_cast<std::size_t> (c)];

    return pruned;
}

inline constexpr auto medianNetwork17 = makeMedianNetwork<256> (17);
inline constexpr auto medianNetwork9 = makeMedianNetwork<128> (9);

} // namespace lab
