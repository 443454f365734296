#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace lab
{

class FftPlan;

/** Real-input FFT of a power-of-two length N with an interleaved spectrum layout: for bin
    k = 0..N/2, element 2k is the real part and 2k+1 the imaginary part; the imaginary parts
    of bins 0 and N/2 are always 0. Transforms run on a work buffer built with the plan, so
    they never allocate. The plan comes from the vector kernels in use when it is made (see
    VectorKernels.h); every set gives the same bits. Not for concurrent use of one object.
*/
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    /** In place: N real samples in, N+2 floats of unscaled spectrum out. */
    void forward (float* data) noexcept;

    /** In place: N+2 floats of spectrum in, N samples scaled by 1/N out, then N zeros
        (the buffer must hold 2N floats). The two always-zero imaginary slots are ignored. */
    void inverse (float* data) noexcept;

    /** The forward transform with the spectrum in split rows: re[k] and im[k] for bins
        k = 0..N/2 (the two always-zero imaginary parts written as 0), the same numbers as
        forward() gives. `data` holds the N samples and is overwritten. */
    void forwardSplit (float* data, float* re, float* im) noexcept;

    /** The inverse transform from split rows (im[0] and im[N/2] are ignored): N samples scaled
        by 1/N into data[0..N), the same as inverse() gives there; nothing above N is written. */
    void inverseSplit (const float* re, const float* im, float* data) noexcept;

    std::size_t getSize() const noexcept { return size; }

private:
    std::size_t size;
    std::unique_ptr<FftPlan> plan;
    std::vector<float> work;
};

} // namespace lab
