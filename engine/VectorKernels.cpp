/*
 * Compiles the shared kernel loops for the x86-64 baseline and chooses between that set and the
 * AVX2 one. A static initialiser asks the processor once for AVX2 and stores the wider set it may
 * run. vectorKernels reads that choice and asks the processor again while the choice is still
 * empty. useVectorKernels replaces the choice, and supportedVectorKernels lists what this
 * processor can run.
 */
#include "VectorKernels.h"

#include "MedianNetwork.h"

#include <pocketfft.hpp>

#include <atomic>
#include <cstddef>

namespace lab
{

FftPlan::~FftPlan() = default;

namespace x86_64
{
namespace
{
    // Four floats per vector, the SSE width that every x86-64 processor has.
    constexpr int Lanes = 4;

    #include "VectorKernelBodies.h"
}
}

// The wider sets, each in a file of its own compiled for it.
extern const VectorKernels avx2VectorKernels;

namespace
{
    const VectorKernels baselineKernels { "x86-64", x86_64::complexMac, x86_64::complexMacPair,
                                          x86_64::median17, x86_64::median9, x86_64::slidingMedianSteps,
                                          x86_64::addMagnitudes, x86_64::addWindowedFinite,
                                          x86_64::rampedAccumulate, x86_64::rampedAccumulateSixTaps, x86_64::allpassStraight,
                                          x86_64::makeFftPlan };

    bool processorHasAvx2() noexcept
    {
        // Runs before the query, since this may be reached from another file's static initialiser.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
    }

    const VectorKernels& widestSupported() noexcept
    {
        return processorHasAvx2() ? avx2VectorKernels : baselineKernels;
    }

    // Chosen while the library loads; until then (another file's static initialiser) every
    // call asks the processor itself.
    std::atomic<const VectorKernels*> chosen { &widestSupported() };
}

const VectorKernels& vectorKernels() noexcept
{
    if (const auto* kernels = chosen.load (std::memory_order_relaxed))
        return *kernels;

    return widestSupported();
}

std::vector<const VectorKernels*> supportedVectorKernels()
{
    // The baseline goes in first, so a caller can rely on it being the first entry.
    std::vector<const VectorKernels*> sets { &baselineKernels };

    if (processorHasAvx2())
        sets.push_back (&avx2VectorKernels);

    return sets;
}

void useVectorKernels (const VectorKernels& kernels) noexcept
{
    chosen.store (&kernels, std::memory_order_relaxed);
}

} // namespace lab
