/*
 * Runs every kernel set this processor supports against the first one, the baseline, on the same
 * inputs and demands the same bits. The sets are compared on complex multiply-adds, ramped
 * accumulations, allpasses, magnitude and windowed sums, medians of 17 and of nine rows, sliding
 * medians and FFT plans. awkwardValues builds the inputs from a fixed seed, so a set and the
 * baseline always read identical data, and sameBits compares the results, excusing only NaN
 * payloads. Several tests also check against an answer found another way: std::sort for medians,
 * and pocketfft's plain scalar passes, built here under the pocketfft_scalar namespace, for
 * transforms.
 */
#include <RealFft.h>

#include "KernelSets.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

// pocketfft once more, with its plain scalar passes only, under a name of its own: the bits that
// every set's transforms must give.
#define POCKETFFT_NO_VECTOR_PASSES 1
// Renaming the namespace keeps these scalar-only definitions apart from any other inclusion of
// pocketfft in the program; the #undef right after lets later code name pocketfft again.
#define pocketfft pocketfft_scalar
#include <pocketfft.hpp>
#undef pocketfft

// Every kernel set this processor runs against the x86-64 baseline, bit for bit: the wider
// sets exist only to be faster. The inputs hold what trips vector code that is not quite the
// same arithmetic: NaNs, infinities, denormals, signed zeros and ties, odd lengths that leave
// a scalar tail, and rows that start off any vector alignment.

namespace
{
    // The front of the list is the baseline; TheWidestSupportedSetIsInUse checks that it is named
    // "x86-64" and that the list is not empty, which this dereference needs.
    const lab::VectorKernels& baseline() { return *lab::supportedVectorKernels().front(); }

    // Same seed, same vector, so both sides of a comparison get identical operands, and distinct
    // seeds make the operands independent of one another. About one element in eight is a special
    // value, otherwise a uniform draw in [-4, 4).
    std::vector<float> awkwardValues (int n, uint32_t seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> uniform (-4.0f, 4.0f);
        // 1.0f appears twice to double its odds, so equal values (ties) turn up often for the
        // medians. 1.0e-40f is below the smallest normal float and so denormal. 3.0e38f overflows
        // to infinity when multiplied by any magnitude above about 1.13.
        const float specials[] = { 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::denorm_min(), 1.0e-40f, 3.0e38f, 1.0f, 1.0f };
        std::vector<float> v (static_cast<size_t> (n));

        for (auto& x : v)
            x = rng() % 8 == 0 ? specials[rng() % std::size (specials)] : uniform (rng);

        return v;
    }

    // The same bits in every element; only two NaNs may differ, in their payload: vector code
    // may add or multiply the operands of a commutative operation in the other order, which
    // changes nothing else but which of two NaN operands comes out.
    bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
    {
        // A size mismatch fails without a message of its own; the caller's EXPECT_TRUE reports it.
        if (a.size() != b.size())
            return false;

        // memcmp tells +0 from -0, which == would not; a NaN against a number still fails, and
        // only two NaNs pass with any payloads.
        for (size_t i = 0; i < a.size(); ++i)
            if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0 && ! (std::isnan (a[i]) && std::isnan (b[i])))
            {
                // Only the first differing element is reported, to keep the log short.
                ADD_FAILURE() << "element " << i << ": " << a[i] << " against " << b[i];
                return false;
            }

        return true;
    }

    // 0 is the empty row; the others sit below, on and one past multiples of 4, 8, 16 and 32, so
    // every tail length a vector loop can leave is reached.
    const int lengths[] = { 0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1025, 2049 };

    class EveryKernelSet : public testing::TestWithParam<const lab::VectorKernels*> {};
}

// The offsets start the rows at 1 or 3 floats past the vector's start. The vectors are n + offset
// long and compared whole, so the leading cells, which no kernel is given, must also come out
// unchanged.
TEST_P (EveryKernelSet, ComplexMultiplyAddsMatchTheBaseline)
{
    const auto& set = *GetParam();

    for (int n : lengths)
        for (int offset : { 0, 1, 3 })
        {
            SCOPED_TRACE ("length " + std::to_string (n) + ", offset " + std::to_string (offset));
            // For n = 5 and offset 3 the vectors hold 8 floats, the kernels see cells 3 to 7, and
            // cells 0 to 2 must still equal the starting values.
            const int size = n + offset;
            const auto aRe = awkwardValues (size, 1), aIm = awkwardValues (size, 2);
            const auto bRe = awkwardValues (size, 3), bIm = awkwardValues (size, 4);
            const auto cRe = awkwardValues (size, 5), cIm = awkwardValues (size, 6);
            const auto yRe0 = awkwardValues (size, 7), yIm0 = awkwardValues (size, 8);

            // All four accumulators start as copies of yRe0 and yIm0, so the set and the baseline
            // add onto the same sums.
            auto yRe = yRe0, yIm = yIm0, wantRe = yRe0, wantIm = yIm0;
            set.complexMac (aRe.data() + offset, aIm.data() + offset, bRe.data() + offset, bIm.data() + offset,
                            yRe.data() + offset, yIm.data() + offset, n);
            baseline().complexMac (aRe.data() + offset, aIm.data() + offset, bRe.data() + offset, bIm.data() + offset,
                                   wantRe.data() + offset, wantIm.data() + offset, n);
            EXPECT_TRUE (sameBits (yRe, wantRe));
            EXPECT_TRUE (sameBits (yIm, wantIm));

            // The pair gives each sum exactly as two single passes of the baseline do.
            auto pRe = yRe0, pIm = yIm0, qRe = yRe0, qIm = yIm0;
            auto wantQRe = yRe0, wantQIm = yIm0;
            set.complexMacPair (aRe.data() + offset, aIm.data() + offset,
                                bRe.data() + offset, bIm.data() + offset, pRe.data() + offset, pIm.data() + offset,
                                cRe.data() + offset, cIm.data() + offset, qRe.data() + offset, qIm.data() + offset, n);
            // The pair's first sum, a times b, is held against wantRe and wantIm from the single
            // pass above. Only the second sum, a times c, needs a new baseline run.
            baseline().complexMac (aRe.data() + offset, aIm.data() + offset, cRe.data() + offset, cIm.data() + offset,
                                   wantQRe.data() + offset, wantQIm.data() + offset, n);
            EXPECT_TRUE (sameBits (pRe, wantRe));
            EXPECT_TRUE (sameBits (pIm, wantIm));
            EXPECT_TRUE (sameBits (qRe, wantQRe));
            EXPECT_TRUE (sameBits (qIm, wantQIm));
        }
}

TEST_P (EveryKernelSet, ShimmerReadHeadsAndAllpassesMatchTheBaseline)
{
    const auto& set = *GetParam();
    // The weights include a small 0.001 and a negative zero, so a kernel that skips or reorders a
    // tap shows up in the low bits or in a zero's sign.
    const float weights[6] = { -0.0625f, 0.5625f, 0.5625f, -0.0625f, 0.001f, -0.0f };

    for (int n : lengths)
        for (int t0 : { 0, 5, 31 })
        {
            SCOPED_TRACE ("length " + std::to_string (n) + ", t0 " + std::to_string (t0));
            const auto src = awkwardValues (2 * n + 6, 30);
            const auto acc0 = awkwardValues (n, 31);

            auto acc = acc0, want = acc0;
            // t0 values of 0, 5 and 31 start the ramp at different points. This kernel reads from
            // src + 1 and the six-tap one reads from src, so the two do not see the same
            // alignment.
            set.rampedAccumulate (acc.data(), src.data() + 1, n, 0.25f, -0.0078125f, t0);
            baseline().rampedAccumulate (want.data(), src.data() + 1, n, 0.25f, -0.0078125f, t0);
            EXPECT_TRUE (sameBits (acc, want));

            // Both accumulators go back to acc0 so the six-tap comparison does not start from the
            // first kernel's results.
            acc = want = acc0;
            set.rampedAccumulateSixTaps (acc.data(), src.data(), n, weights, 0.7f, 0.01f, t0);
            baseline().rampedAccumulateSixTaps (want.data(), src.data(), n, weights, 0.7f, 0.01f, t0);
            EXPECT_TRUE (sameBits (acc, want));

            // Delayed and written cells apart in one line, as the shimmer's diffusers have them.
            auto line = awkwardValues (2 * n + 3, 32), wantLine = line;
            auto x = awkwardValues (n, 33), wantX = x;
            // The two ranges of n cells, [0, n) and [n + 3, 2n + 3), are disjoint with three cells
            // between them, and the second ends exactly at the line's last cell. Both the line and
            // x are compared, so every cell the kernel changes in either must match.
            set.allpassStraight (line.data(), line.data() + n + 3, 0.6f, x.data(), n);
            baseline().allpassStraight (wantLine.data(), wantLine.data() + n + 3, 0.6f, wantX.data(), n);
            EXPECT_TRUE (sameBits (line, wantLine));
            EXPECT_TRUE (sameBits (x, wantX));
        }
}

TEST_P (EveryKernelSet, MaskEngineLoopsMatchTheBaseline)
{
    const auto& set = *GetParam();

    for (int n : lengths)
    {
        SCOPED_TRACE ("length " + std::to_string (n));
        // The spectrum holds two floats per bin, so 2n floats for n magnitudes.
        const auto spectrum = awkwardValues (2 * n, 50);
        const auto magnitudes0 = awkwardValues (n, 51);

        auto magnitudes = magnitudes0, want = magnitudes0;
        set.addMagnitudes (spectrum.data(), magnitudes.data(), n, 2.0f);
        baseline().addMagnitudes (spectrum.data(), want.data(), n, 2.0f);
        EXPECT_TRUE (sameBits (magnitudes, want));

        // Non-finite products leave their sum alone, a -0 sum included.
        const auto frame = awkwardValues (n, 52), window = awkwardValues (n, 53);
        auto sum = awkwardValues (n, 54);
        // Each 1.0 in the sums becomes -0. A kernel that added a zero in place of a skipped
        // product would turn -0 into +0, and the memcmp below catches that.
        std::replace_if (sum.begin(), sum.end(), [] (float x) { return x == 1.0f; }, -0.0f);
        const auto sum0 = sum;
        auto wantSum = sum;
        set.addWindowedFinite (frame.data(), window.data(), 0.6666667f, sum.data(), n);
        baseline().addWindowedFinite (frame.data(), window.data(), 0.6666667f, wantSum.data(), n);
        EXPECT_TRUE (sameBits (sum, wantSum));

        for (int k = 0; k < n; ++k)
        {
            // The product is formed as frame × window × scale. Where it is infinite or NaN, for
            // example 3e38 × 2, the bin must be bit for bit what it was before the call.
            const float p = frame[static_cast<size_t> (k)] * window[static_cast<size_t> (k)] * 0.6666667f;

            if (! std::isfinite (p))
                EXPECT_EQ (std::memcmp (&sum[static_cast<size_t> (k)], &sum0[static_cast<size_t> (k)], sizeof (float)), 0) << "bin " << k;
        }
    }
}

TEST_P (EveryKernelSet, MediansOfSeventeenMatchTheBaselineAndTheSortedMedian)
{
    const auto& set = *GetParam();

    for (int n : lengths)
    {
        SCOPED_TRACE ("length " + std::to_string (n));
        // Output bin i takes its median from padded[i .. i + 16], so n outputs need n + 16 inputs.
        const auto padded = awkwardValues (n + 16, 11);
        // Outputs start at -1 so that a bin neither call writes cannot pass by chance.
        std::vector<float> out (static_cast<size_t> (n), -1.0f), want (static_cast<size_t> (n), -1.0f);

        // In two calls that split the row anywhere, as the staggered frames do.
        const int split = n / 3;
        // For n = 100 the split is 33: the first call fills [0, 33) and the second fills [33,
        // 100).
        set.median17 (padded.data(), out.data(), 0, split);
        set.median17 (padded.data(), out.data(), split, n);
        baseline().median17 (padded.data(), want.data(), 0, n);
        EXPECT_TRUE (sameBits (out, want));

        // Where the window holds no NaN, the network's median is the sorted one.
        for (int i = 0; i < n; ++i)
        {
            std::vector<float> window (padded.begin() + i, padded.begin() + i + 17);

            if (std::none_of (window.begin(), window.end(), [] (float x) { return std::isnan (x); }))
            {
                std::sort (window.begin(), window.end());
                // Element 8 of the 17 sorted values is the middle one. EXPECT_EQ uses ==, so +0
                // and -0 count as equal here; sameBits above holds the bits.
                EXPECT_EQ (out[static_cast<size_t> (i)], window[8]) << "bin " << i;
            }
        }
    }
}

TEST_P (EveryKernelSet, SlidingMediansMatchTheBaseline)
{
    const auto& set = *GetParam();

    for (int width : { 3, 17, 33, 129 })
        for (int n : { 1, 5, 64, 1025, 2049 })
        {
            SCOPED_TRACE ("width " + std::to_string (width) + ", length " + std::to_string (n));
            const auto row = awkwardValues (n, 40);
            // h cells on each side of the centre: width 17 gives h = 8.
            const int h = width / 2;

            // The sorted neighbourhood of bin 0, as slidingMedian starts a row.
            std::vector<float> window (static_cast<size_t> (width));
            // Positions before the row's start are clamped to bin 0. With n = 1 and width 129, all
            // 129 cells hold row[0].
            for (int j = 0; j < width; ++j)
                window[static_cast<size_t> (j)] = row[static_cast<size_t> (std::clamp (j - h, 0, n - 1))];
            // NaNs sort after every number. A NaN b puts a first only if a is a number, and a NaN
            // a never comes before anything, which keeps the order strict for the sort.
            std::sort (window.begin(), window.end(), [] (float a, float b) { return std::isnan (b) ? ! std::isnan (a) : a < b; });

            auto wantWindow = window;
            std::vector<float> out (static_cast<size_t> (n), -1.0f), want (static_cast<size_t> (n), -1.0f);
            const int split = n / 2;
            // The window is state handed from the first call to the second. After both calls it
            // must equal the baseline's window after one call over the whole row.
            set.slidingMedianSteps (row.data(), n, width, out.data(), window.data(), 0, split);
            set.slidingMedianSteps (row.data(), n, width, out.data(), window.data(), split, n);
            baseline().slidingMedianSteps (row.data(), n, width, want.data(), wantWindow.data(), 0, n);
            EXPECT_TRUE (sameBits (out, want));
            EXPECT_TRUE (sameBits (window, wantWindow));
        }
}

TEST_P (EveryKernelSet, MediansOfNineRowsMatchTheBaselineAndTheSortedMedian)
{
    const auto& set = *GetParam();

    for (int n : lengths)
        for (bool finiteOnly : { false, true })
        {
            SCOPED_TRACE ("length " + std::to_string (n) + (finiteOnly ? ", finite only" : ""));
            std::vector<std::vector<float>> rows;
            const float* pointers[9];

            for (uint32_t j = 0; j < 9; ++j)
                rows.push_back (awkwardValues (n, 20 + j));

            for (size_t j = 0; j < 9; ++j)
                pointers[j] = rows[j].data();

            std::vector<float> out (static_cast<size_t> (n), -1.0f), want (static_cast<size_t> (n), -1.0f);
            // finiteOnly is run both ways, since it changes what the kernel does with infinities
            // and NaNs.
            set.median9 (pointers, out.data(), n, finiteOnly);
            baseline().median9 (pointers, want.data(), n, finiteOnly);
            EXPECT_TRUE (sameBits (out, want));

            for (int k = 0; k < n; ++k)
            {
                std::vector<float> column;

                for (const auto& row : rows)
                {
                    const float x = row[static_cast<size_t> (k)];
                    // With finiteOnly, every non-finite value counts as 0, so the column never
                    // holds a NaN. Without it, columns holding a NaN are left to sameBits alone.
                    column.push_back (finiteOnly && ! std::isfinite (x) ? 0.0f : x);
                }

                if (std::none_of (column.begin(), column.end(), [] (float x) { return std::isnan (x); }))
                {
                    std::sort (column.begin(), column.end());
                    // Element 4 is the middle of nine.
                    EXPECT_EQ (out[static_cast<size_t> (k)], column[4]) << "bin " << k;
                }
            }
        }
}

TEST_P (EveryKernelSet, TransformsMatchTheBaselineAtEveryLength)
{
    const auto& set = *GetParam();

    for (int order = 1; order <= 15; ++order)
    {
        SCOPED_TRACE ("order " + std::to_string (order));
        // Orders 1 to 15 give lengths from 2 to 32768.
        const size_t n = size_t { 1 } << order;
        std::unique_ptr<lab::FftPlan> plan (set.makeFftPlan (n)), reference (baseline().makeFftPlan (n));
        std::vector<float> scratch (n);

        for (bool forward : { true, false })
        {
            // Forward and inverse each start from fresh noise, with seeds 100 apart, rather than
            // from a round trip.
            auto data = testsupport::whiteNoise (static_cast<int> (n), static_cast<uint32_t> (order) + (forward ? 0u : 100u));
            auto want = data;
            // The inverse is scaled by 1/n; at order 3 that is 0.125.
            plan->exec (data.data(), scratch.data(), forward ? 1.0f : 1.0f / static_cast<float> (n), forward);
            reference->exec (want.data(), scratch.data(), forward ? 1.0f : 1.0f / static_cast<float> (n), forward);
            EXPECT_TRUE (sameBits (data, want)) << (forward ? "forward" : "inverse");
        }
    }
}

TEST_P (EveryKernelSet, TransformsMatchThePlainScalarPassesAtEveryLength)
{
    // Every radix pass runs with vectors where it can, the scalar loops taking what is left at
    // the ends of the rows; all lengths from 2 to 65536 give each pass every kind of row. The
    // noise holds signed zeros, denormals and ties here and there (not so large a value that it
    // would swallow the rest and hide a wrong sign).
    const auto& set = *GetParam();

    // Order 16 reaches 65536.
    for (int order = 1; order <= 16; ++order)
    {
        SCOPED_TRACE ("order " + std::to_string (order));
        const size_t n = size_t { 1 } << order;
        std::unique_ptr<lab::FftPlan> plan (set.makeFftPlan (n));
        const pocketfft_scalar::detail::pocketfft_r<float> reference (n);
        std::vector<float> scratch (n);

        for (bool forward : { true, false })
        {
            auto data = testsupport::whiteNoise (static_cast<int> (n), static_cast<uint32_t> (order) + (forward ? 300u : 400u));
            const float specials[] = { 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1.0e-40f, 1.0f, 1.0f, 40.0f, -2.5e-7f };

            // Every seventh sample is overwritten, cycling through the specials: sample 0 gets
            // 0.0, sample 7 gets -0.0 and sample 14 gets denorm_min.
            for (size_t i = 0; i < n; i += 7)
                data[i] = specials[(i / 7) % std::size (specials)];

            auto want = data;
            const float scale = forward ? 1.0f : 1.0f / static_cast<float> (n);
            plan->exec (data.data(), scratch.data(), scale, forward);
            // The scalar reference uses the same scratch and scale as the plan, so only the passes
            // differ.
            reference.exec_with_scratch (want.data(), scratch.data(), scale, forward);
            EXPECT_TRUE (sameBits (data, want)) << (forward ? "forward" : "inverse");
        }
    }
}

TEST_P (EveryKernelSet, RealFftUsesThePlansOfTheSetInUse)
{
    // A transform planned while a set is in use runs that set's code, and gives the baseline's
    // bits.
    const auto plannedWith = [] (const lab::VectorKernels& kernels) {
        // inUse goes out of scope when the lambda returns. Only the RealFft's construction happens
        // under the chosen set, and the transforms below must run on what the plan took at that
        // point.
        const testsupport::KernelsInUse inUse (kernels);
        return std::make_unique<lab::RealFft> (12);
    };

    const auto fft = plannedWith (*GetParam());
    const auto reference = plannedWith (baseline());

    auto data = testsupport::whiteNoise (8192, 5);
    auto want = data;
    fft->forward (data.data());
    reference->forward (want.data());
    EXPECT_TRUE (sameBits (data, want));
    // The inverse is run on the forward output, so the round trip is compared as well.
    fft->inverse (data.data());
    reference->inverse (want.data());
    EXPECT_TRUE (sameBits (data, want));
}

// One instance of each test per supported set, named by kernelSetName so that a failure says which
// set broke.
INSTANTIATE_TEST_SUITE_P (VectorKernels, EveryKernelSet, testing::ValuesIn (lab::supportedVectorKernels()),
                          [] (const auto& info) { return testsupport::kernelSetName (*info.param); });

TEST (VectorKernels, TheWidestSupportedSetIsInUse)
{
    const auto sets = lab::supportedVectorKernels();
    ASSERT_FALSE (sets.empty());
    // The baseline is first and the set in use is last, the widest the processor supports.
    EXPECT_STREQ (sets.front()->name, "x86-64");
    EXPECT_EQ (&lab::vectorKernels(), sets.back());

    // __builtin_cpu_supports queries the running processor, so on an AVX2 machine the set in use
    // must be "avx2".
    if (__builtin_cpu_supports ("avx2"))
        EXPECT_STREQ (lab::vectorKernels().name, "avx2");
}
