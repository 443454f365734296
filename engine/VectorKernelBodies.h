// The loops of VectorKernels, written once and compiled once per instruction set: each
// VectorKernels*.cpp includes this file inside an unnamed namespace of its own, with `Lanes`
// (floats per vector) defined before it. Nothing here is shared between those files, since the
// linker keeps one copy of a shared inline function or template, possibly the one compiled
// for a wider set than the processor has: operators and compiler built-ins only, no includes.
//
// The results must not depend on the set: element-wise operations in the written order, no
// sums reassociated, no fused multiply-add. Min and max keep the operand order of std::min
// and std::max, which decides which operand a NaN or a tie gives back.

void complexMac (const float* __restrict aRe, const float* __restrict aIm,
                 const float* __restrict bRe, const float* __restrict bIm,
                 float* __restrict yRe, float* __restrict yIm, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        yRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        yIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
}

void complexMacPair (const float* __restrict aRe, const float* __restrict aIm,
                     const float* __restrict bRe, const float* __restrict bIm,
                     float* __restrict yRe, float* __restrict yIm,
                     const float* __restrict cRe, const float* __restrict cIm,
                     float* __restrict zRe, float* __restrict zIm, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const float re = aRe[k], im = aIm[k];
        yRe[k] += re * bRe[k] - im * bIm[k];
        yIm[k] += re * bIm[k] + im * bRe[k];
        zRe[k] += re * cRe[k] - im * cIm[k];
        zIm[k] += re * cIm[k] + im * cRe[k];
    }
}

void addMagnitudes (const float* __restrict spectrum, float* __restrict magnitudes, int bins, float divisor) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        magnitudes[k] += __builtin_sqrtf (re * re + im * im) / divisor;
    }
}

void rampedAccumulate (float* __restrict acc, const float* __restrict src, int length,
                       float start, float slope, int t0) noexcept
{
    for (int k = 0; k < length; ++k)
        acc[k] += (start + slope * static_cast<float> (t0 + k)) * src[k];
}

void rampedAccumulateSixTaps (float* __restrict acc, const float* __restrict src, int length,
                              const float* __restrict weights, float start, float slope, int t0) noexcept
{
    const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3], w4 = weights[4], w5 = weights[5];

    for (int k = 0; k < length; ++k)
    {
        const float* s = src + 2 * k;
        const float v = w0 * s[0] + w1 * s[1] + w2 * s[2] + w3 * s[3] + w4 * s[4] + w5 * s[5];
        acc[k] += v * (start + slope * static_cast<float> (t0 + k));
    }
}

void allpassStraight (const float* __restrict delayed, float* __restrict written, float g,
                      float* __restrict x, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float d = delayed[k];
        const float u = d * g + x[k];
        written[k] = u;
        x[k] = d - u * g;
    }
}

void slidingMedianSteps (const float* src, int n, int width, float* out, float* window, int begin, int end) noexcept
{
    const int h = width / 2;
    const auto at = [src, n] (int j) { return src[j < 0 ? 0 : (j > n - 1 ? n - 1 : j)]; };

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
            __builtin_memmove (window + a, window + a + 1, sizeof (float) * static_cast<unsigned> (b - 1 - a));
            window[b - 1] = entering;
        }
        else
        {
            __builtin_memmove (window + b + 1, window + b, sizeof (float) * static_cast<unsigned> (a - b));
            window[b] = entering;
        }
    }
}

// A vector of L floats in the compiler's generic vector type: its operators compile to the
// file's instruction set, lane by lane.
// (Through a class: GCC drops the attribute from an alias template.)
template <int L>
struct FloatVectorOf
{
    typedef float type __attribute__ ((vector_size (L * sizeof (float))));
};

template <int L>
using FloatVector = typename FloatVectorOf<L>::type;

static_assert (sizeof (FloatVector<Lanes>) == Lanes * sizeof (float), "a vector holds Lanes floats");

template <int L>
inline __attribute__ ((always_inline)) FloatVector<L> loadVector (const float* p) noexcept
{
    FloatVector<L> v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

template <int L>
inline __attribute__ ((always_inline)) void storeVector (float* p, FloatVector<L> v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

template <int L>
inline __attribute__ ((always_inline)) void addWindowedFiniteLanes (const float* frame, const float* window, float gain,
                                                                   float* sum, int k) noexcept
{
    const auto p = loadVector<L> (frame + k) * loadVector<L> (window + k) * gain;
    const auto s = loadVector<L> (sum + k);
    // A product that is not finite is left out; the sum is not touched at all then. (Written
    // with vectors: as a plain loop the select becomes a branch that nothing vectorises.)
    storeVector<L> (sum + k, p - p == 0.0f ? s + p : s);
}

void addWindowedFinite (const float* __restrict frame, const float* __restrict window, float gain,
                        float* __restrict sum, int n) noexcept
{
    int k = 0;

    for (; k + Lanes <= n; k += Lanes)
        addWindowedFiniteLanes<Lanes> (frame, window, gain, sum, k);

    for (; k < n; ++k)
        addWindowedFiniteLanes<1> (frame, window, gain, sum, k);
}

// One comparator after another, unrolled at compile time.
template <int L, const auto& Net, int C = 0>
inline __attribute__ ((always_inline)) void runNetwork (FloatVector<L>* v) noexcept
{
    if constexpr (C < Net.size)
    {
        constexpr auto cmp = Net.comparators[static_cast<unsigned> (C)];
        const auto a = v[cmp.low], b = v[cmp.high];
        v[cmp.low] = b < a ? b : a;
        v[cmp.high] = a < b ? b : a;
        runNetwork<L, Net, C + 1> (v);
    }
}

template <int L>
inline __attribute__ ((always_inline)) void median17Lanes (const float* padded, float* out, int i) noexcept
{
    FloatVector<L> v[17];

    for (int j = 0; j < 17; ++j)
        v[j] = loadVector<L> (padded + i + j);

    runNetwork<L, lab::medianNetwork17> (v);
    storeVector<L> (out + i, v[8]);
}

void median17 (const float* padded, float* out, int begin, int end) noexcept
{
    int i = begin;

    for (; i + Lanes <= end; i += Lanes)
        median17Lanes<Lanes> (padded, out, i);

    for (; i < end; ++i)
        median17Lanes<1> (padded, out, i);
}

template <int L>
inline __attribute__ ((always_inline)) void median9Lanes (const float* const* rows, float* out, int k, bool finiteOnly) noexcept
{
    FloatVector<L> v[9];

    for (int j = 0; j < 9; ++j)
    {
        const auto x = loadVector<L> (rows[j] + k);
        // x - x is 0 exactly when x is finite (an infinity or a NaN gives a NaN).
        v[j] = finiteOnly ? ((x - x) == 0.0f ? x : 0.0f) : x;
    }

    runNetwork<L, lab::medianNetwork9> (v);
    storeVector<L> (out + k, v[4]);
}

void median9 (const float* const* rows, float* out, int count, bool finiteOnly) noexcept
{
    int k = 0;

    for (; k + Lanes <= count; k += Lanes)
        median9Lanes<Lanes> (rows, out, k, finiteOnly);

    for (; k < count; ++k)
        median9Lanes<1> (rows, out, k, finiteOnly);
}

// pocketfft as compiled in this file (its namespace renamed where the set is not the baseline).
class Plan final : public lab::FftPlan
{
public:
    explicit Plan (std::size_t length) : plan (length) {}

    void exec (float* data, float* scratch, float scale, bool forward) noexcept override
    {
        plan.exec_with_scratch (data, scratch, scale, forward);
    }

private:
    pocketfft::detail::pocketfft_r<float> plan;
};

lab::FftPlan* makeFftPlan (std::size_t length) { return new Plan (length); }
