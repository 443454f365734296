#include "RealFft.h"

#include "VectorKernels.h"

#include <algorithm>
#include <cstring>

namespace lab
{

RealFft::RealFft (int order)
    : size (std::size_t { 1 } << order),
      plan (vectorKernels().makeFftPlan (size)),
      work (size, 0.0f)
{
}

RealFft::~RealFft() = default;

void RealFft::forward (float* data) noexcept
{
    const auto n = size;

    if (n == 1)
        return;

    plan->exec (data, work.data(), 1.0f, true);

    // Half-complex order r0, r1, i1, ..., r(n/2) to interleaved pairs: every pair moves up by
    // one slot.
    const float nyquist = data[n - 1];
    std::memmove (data + 2, data + 1, sizeof (float) * (n - 2));

    data[1] = 0.0f;
    data[n] = nyquist;
    data[n + 1] = 0.0f;
}

void RealFft::inverse (float* data) noexcept
{
    const auto n = size;

    if (n == 1)
        return;

    // Back to half-complex order: every pair moves down by one slot.
    const float nyquist = data[n];
    std::memmove (data + 1, data + 2, sizeof (float) * (n - 2));
    data[n - 1] = nyquist;
    plan->exec (data, work.data(), 1.0f / static_cast<float> (n), false);
    std::fill (data + n, data + 2 * n, 0.0f);
}

// The split forms go straight between the library's half-complex order and the split rows,
// with no interleaved spectrum in between.
void RealFft::forwardSplit (float* data, float* re, float* im) noexcept
{
    const auto n = size;

    if (n > 1)
        plan->exec (data, work.data(), 1.0f, true);

    const auto half = n / 2;
    re[0] = data[0];
    im[0] = 0.0f;

    for (std::size_t k = 1; k < half; ++k)
    {
        re[k] = data[2 * k - 1];
        im[k] = data[2 * k];
    }

    if (half > 0)
    {
        re[half] = data[n - 1];
        im[half] = 0.0f;
    }
}

void RealFft::inverseSplit (const float* re, const float* im, float* data) noexcept
{
    const auto n = size;
    const auto half = n / 2;
    data[0] = re[0];

    if (n == 1)
        return;

    for (std::size_t k = 1; k < half; ++k)
    {
        data[2 * k - 1] = re[k];
        data[2 * k] = im[k];
    }

    data[n - 1] = re[half];
    plan->exec (data, work.data(), 1.0f / static_cast<float> (n), false);
}

} // namespace lab
