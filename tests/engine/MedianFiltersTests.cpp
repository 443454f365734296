/*
 * Checks the median filters against a sort-based reference that repeats the first or last sample
 * past each end of the row. lab::slidingMedian is tested at every odd width from 3 to 129, and
 * lab::median17 against both the reference and slidingMedian at width 17, over four row shapes and
 * nine row lengths. Every filter is also run over the row in several consecutive index ranges,
 * which must give the same output as one call over the whole row. The comparator-network kernels
 * median17 and median9 are checked on every input of zeros and ones, and median9 also against a
 * sort on random columns.
 */
#include <MedianFilters.h>
#include <VectorKernels.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
    // For each index, gathers width samples centred on it, clamping any index past either end to
    // the first or last sample, then sorts them and takes the middle one. Width is assumed odd.
    // Example: row {1, 5, 2, 8} at width 3 gathers {1, 1, 5} at index 0, giving 1, and {2, 8, 8}
    // at index 3, giving 8.
    std::vector<float> bruteForceMedian (const std::vector<float>& row, int width)
    {
        const int n = static_cast<int> (row.size());
        const int h = width / 2;
        std::vector<float> out (row.size()), neighbourhood (static_cast<size_t> (width));

        for (int i = 0; i < n; ++i)
        {
            for (int j = -h; j <= h; ++j)
                neighbourhood[static_cast<size_t> (j + h)] = row[static_cast<size_t> (std::clamp (i + j, 0, n - 1))];

            std::sort (neighbourhood.begin(), neighbourhood.end());
            out[static_cast<size_t> (i)] = neighbourhood[static_cast<size_t> (h)];
        }

        return out;
    }

    // noise gives almost no ties, fewValues gives many ties among 0, 1 and 2, zeros makes every
    // value equal, and ramp falls steadily from n down to 1.
    enum class RowKind { noise, fewValues, zeros, ramp };

    std::vector<float> makeRow (RowKind kind, int n, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::vector<float> row (static_cast<size_t> (n));

        for (int i = 0; i < n; ++i)
        {
            auto& x = row[static_cast<size_t> (i)];
            switch (kind)
            {
                case RowKind::noise:     x = std::uniform_real_distribution<float> (0.0f, 10.0f) (rng); break;
                case RowKind::fewValues: x = static_cast<float> (std::uniform_int_distribution<int> (0, 2) (rng)); break;
                case RowKind::zeros:     x = 0.0f; break;
                case RowKind::ramp:      x = static_cast<float> (n - i); break;
            }
        }

        return row;
    }

    // Lengths 1 and 2 are shorter than every tested width, so clamped edge samples fill most of
    // each window.
    const std::vector<int> rowLengths { 1, 2, 3, 8, 17, 64, 257, 1025, 8193 };
    const std::vector<RowKind> rowKinds { RowKind::noise, RowKind::fewValues, RowKind::zeros, RowKind::ramp };
}

// The last two arguments bound the output indices, here all four. Tracing the middle outputs:
// index 1 sorts {1, 5, 2} to give 2, and index 2 sorts {5, 2, 8} to give 5. The scratch of 130
// floats is the same size used with the widest tested width, 129.
TEST (SlidingMedian, SmallExample)
{
    const std::vector<float> row { 1, 5, 2, 8 };
    std::vector<float> out (4), window (130);
    lab::slidingMedian (row.data(), 4, 3, out.data(), window.data(), 0, 4);
    EXPECT_EQ (out, (std::vector<float> { 1, 2, 5, 8 }));
}

class SlidingMedianWidths : public testing::TestWithParam<int> {};

TEST_P (SlidingMedianWidths, MatchesASortForEveryRowLengthAndKind)
{
    const int width = GetParam();
    std::vector<float> window (130);

    for (auto kind : rowKinds)
        for (int n : rowLengths)
        {
            // The seed depends on both width and length, so each case gets its own row, and the
            // same row on every run.
            const auto row = makeRow (kind, n, static_cast<unsigned> (width * 7919 + n));
            const auto expected = bruteForceMedian (row, width);

            std::vector<float> out (row.size());
            lab::slidingMedian (row.data(), n, width, out.data(), window.data(), 0, n);
            ASSERT_EQ (out, expected) << "width " << width << ", n " << n;

            // Resumed over two halves and over four quarters.
            std::vector<float> halves (row.size()), quarters (row.size());
            // The halves are [0, n/2) and [n/2, n); for n = 2 those are [0, 1) and [1, 2). The
            // same scratch is passed to both calls.
            lab::slidingMedian (row.data(), n, width, halves.data(), window.data(), 0, n / 2);
            lab::slidingMedian (row.data(), n, width, halves.data(), window.data(), n / 2, n);
            ASSERT_EQ (halves, expected) << "halves, width " << width << ", n " << n;

            // Integer division makes some quarters empty on short rows: n = 1 gives [0, 0) three
            // times and then [0, 1), so an empty range must leave the output alone.
            for (int q = 0; q < 4; ++q)
                lab::slidingMedian (row.data(), n, width, quarters.data(), window.data(), q * n / 4, (q + 1) * n / 4);
            ASSERT_EQ (quarters, expected) << "quarters, width " << width << ", n " << n;
        }
}

// The range end is exclusive, so the widths run 3, 5, ..., 129.
INSTANTIATE_TEST_SUITE_P (OddWidths, SlidingMedianWidths, testing::Range (3, 131, 2));

TEST (Median17, MatchesASortAndTheSlidingMedian)
{
    std::vector<float> window (130);

    for (auto kind : rowKinds)
        for (int n : rowLengths)
        {
            const auto row = makeRow (kind, n, static_cast<unsigned> (n));
            const auto expected = bruteForceMedian (row, 17);
            std::vector<float> padded (static_cast<size_t> (n) + 24);
            std::vector<float> out (row.size()), sliding (row.size()), parts (row.size());

            // The first argument is a scratch vector of n + 24 floats, created once per case and
            // reused by the resumed calls below.
            lab::median17 (padded, row.data(), n, out.data(), 0, n);
            lab::slidingMedian (row.data(), n, 17, sliding.data(), window.data(), 0, n);
            ASSERT_EQ (out, expected) << "n " << n;
            ASSERT_EQ (sliding, out) << "n " << n;

            // Resumed over uneven parts, so that the four-wide groups fall differently.
            const int cuts[] = { 0, n / 3, n / 3 + 1, (2 * n) / 3, n };
            // For n = 8 the cuts are {0, 2, 3, 5, 8}. The one-sample part [2, 3) moves every later
            // start off a multiple of four.
            for (int k = 0; k < 4; ++k)
                lab::median17 (padded, row.data(), n, parts.data(), cuts[k], cuts[k + 1]);
            ASSERT_EQ (parts, expected) << "parts, n " << n;
        }
}

// A comparator network sorts (or selects) every input if and only if it does so for every
// input of zeros and ones.
TEST (MedianNetworks, ExactForEveryZeroOneInput)
{
    // Runs all 2^17 = 131072 patterns of seventeen zeros and ones. The median is 1 exactly when at
    // least nine of them are ones.
    for (unsigned bits = 0; bits < (1u << 17); ++bits)
    {
        float v[17];
        int ones = 0;

        for (int j = 0; j < 17; ++j)
        {
            v[j] = static_cast<float> ((bits >> j) & 1u);
            ones += static_cast<int> ((bits >> j) & 1u);
        }

        float median = -1.0f;
        lab::vectorKernels().median17 (v, &median, 0, 1);
        ASSERT_EQ (median, ones >= 9 ? 1.0f : 0.0f) << bits;
    }

    // Runs all 2^9 = 512 patterns. median9 takes nine row pointers; here each points at one
    // element of v, so the single column holds the nine values, and its median is 1 when at least
    // five are ones.
    for (unsigned bits = 0; bits < (1u << 9); ++bits)
    {
        float v[9];
        int ones = 0;

        for (int j = 0; j < 9; ++j)
        {
            v[j] = static_cast<float> ((bits >> j) & 1u);
            ones += static_cast<int> ((bits >> j) & 1u);
        }

        const float* rows[9];
        for (int j = 0; j < 9; ++j)
            rows[j] = v + j;

        float median = -1.0f;
        lab::vectorKernels().median9 (rows, &median, 1, false);
        ASSERT_EQ (median, ones >= 5 ? 1.0f : 0.0f) << bits;
    }
}

// Values from 0 to 5 over 64 columns give many ties. Each column's result must equal element 4 of
// that column sorted.
TEST (MedianNetworks, NineRowsGiveTheSortedMedianOfEveryColumn)
{
    std::mt19937 rng (3);
    std::uniform_int_distribution<int> dist (0, 5);
    std::vector<std::vector<float>> rows (9, std::vector<float> (64));

    for (auto& r : rows)
        for (auto& x : r)
            x = static_cast<float> (dist (rng));

    const float* pointers[9];
    for (int j = 0; j < 9; ++j)
        pointers[j] = rows[static_cast<size_t> (j)].data();

    std::vector<float> medians (64, -1.0f);
    lab::vectorKernels().median9 (pointers, medians.data(), 64, false);

    for (size_t k = 0; k < 64; ++k)
    {
        float column[9];
        for (size_t j = 0; j < 9; ++j)
            column[j] = rows[j][k];

        std::sort (column, column + 9);
        ASSERT_EQ (medians[k], column[4]) << k;
    }
}
