#pragma once

#include <cstddef>
#include <vector>

namespace lab
{

/** A real FFT plan of one instruction set (pocketfft compiled for it); RealFft drives it. */
class FftPlan
{
public:
    virtual ~FftPlan();

    /** pocketfft's own transform: half-complex order, `scratch` holds the plan's length. */
    virtual void exec (float* data, float* scratch, float scale, bool forward) noexcept = 0;
};

/** The engine's innermost loops, compiled once for the x86-64 baseline and once more for each
    wider instruction set. Every version does the same arithmetic operations in the same order,
    element by element, with no fused multiply-add: all of them give the same bits, only faster.
    (Where both operands of an addition or a multiplication are NaNs, vector code may take them
    the other way round: the result is a NaN either way, with the other one's payload.)

    The widest version the processor supports is chosen once, when the library is loaded;
    the audio thread only reads that choice.
*/
struct VectorKernels
{
    const char* name;

    /** y += a * b over split complex rows (real and imaginary parts apart). */
    void (*complexMac) (const float* aRe, const float* aIm, const float* bRe, const float* bIm,
                        float* yRe, float* yIm, int count) noexcept;

    /** y += a * b and z += a * c in one pass over a: the two responses of a crossfade. Each
        sum is the one complexMac would give. */
    void (*complexMacPair) (const float* aRe, const float* aIm,
                            const float* bRe, const float* bIm, float* yRe, float* yIm,
                            const float* cRe, const float* cIm, float* zRe, float* zIm, int count) noexcept;

    /** out[i] = median of padded[i .. i + 16] for i in [begin, end), by a min/max network. */
    void (*median17) (const float* padded, float* out, int begin, int end) noexcept;

    /** out[k] = median of rows[0][k] .. rows[8][k] for k in [0, count), by a min/max network;
        with `finiteOnly`, a value that is not finite counts as 0. */
    void (*median9) (const float* const* rows, float* out, int count, bool finiteOnly) noexcept;

    /** The steps of slidingMedian (MedianFilters.h) from `begin` to `end`, with `window`
        already holding the sorted neighbourhood of bin `begin`. */
    void (*slidingMedianSteps) (const float* src, int n, int width, float* out, float* window, int begin, int end) noexcept;

    /** magnitudes[k] += sqrt(re^2 + im^2) / divisor over an interleaved spectrum. */
    void (*addMagnitudes) (const float* spectrum, float* magnitudes, int bins, float divisor) noexcept;

    /** sum[k] += frame[k] * window[k] * gain wherever that product is finite. */
    void (*addWindowedFinite) (const float* frame, const float* window, float gain, float* sum, int n) noexcept;

    /** acc[k] += (start + slope * (t0 + k)) * src[k]: a read head under a gain ramp. */
    void (*rampedAccumulate) (float* acc, const float* src, int length, float start, float slope, int t0) noexcept;

    /** acc[k] += (weights[0] * src[2k] + ... + weights[5] * src[2k + 5]) * (start + slope * (t0 + k)):
        an octave-up read head (six interpolation taps at twice the speed) under a gain ramp. */
    void (*rampedAccumulateSixTaps) (float* acc, const float* src, int length, const float* weights,
                                     float start, float slope, int t0) noexcept;

    /** One Schroeder allpass over n samples whose delayed and written cells do not overlap:
        d = delayed[k], u = d * g + x[k], written[k] = u, x[k] = d - u * g. */
    void (*allpassStraight) (const float* delayed, float* written, float g, float* x, int n) noexcept;

    /** A real FFT plan of `length` points, owned by the caller. */
    FftPlan* (*makeFftPlan) (std::size_t length);
};

/** The set in use: the widest one this processor supports, unless chosen otherwise. */
const VectorKernels& vectorKernels() noexcept;

/** Every set this processor can run, the x86-64 baseline first. */
std::vector<const VectorKernels*> supportedVectorKernels();

/** Puts another supported set in use (tests and benchmarks compare them through the whole
    engine). FFT plans keep the set they were made with, so prepare again after a change. */
void useVectorKernels (const VectorKernels& kernels) noexcept;

} // namespace lab
