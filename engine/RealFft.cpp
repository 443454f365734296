#include "RealFft.h"

#include "VectorKernels.h"

#include <algorithm>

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

    // Half-complex order r0, r1, i1, ..., r(n/2) to interleaved pairs, working from the top.
    const float nyquist = data[n - 1];

    for (std::size_t k = n / 2 - 1; k >= 1; --k)
    {
        data[2 * k + 1] = data[2 * k];
        data[2 * k] = data[2 * k - 1];
    }

    data[1] = 0.0f;
    data[n] = nyquist;
    data[n + 1] = 0.0f;
}

void RealFft::inverse (float* data) noexcept
{
    const auto n = size;

    if (n == 1)
        return;

    const float nyquist = data[n];

    for (std::size_t k = 1; k < n / 2; ++k)
    {
        data[2 * k - 1] = data[2 * k];
        data[2 * k] = data[2 * k + 1];
    }

    data[n - 1] = nyquist;
    plan->exec (data, work.data(), 1.0f / static_cast<float> (n), false);
    std::fill (data + n, data + 2 * n, 0.0f);
}

} // namespace lab
