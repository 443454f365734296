// The kernels for processors with AVX2. Only this file is compiled with -mavx2, and with
// -mno-fma: GCC's vectoriser fuses multiplies and adds whenever FMA is enabled, even with
// -ffp-contract=off, which would change the results.

#include "VectorKernels.h"

#include "MedianNetwork.h"

#include <cstddef>

// pocketfft's templates under a name of their own in this file: an instance shared with the
// baseline code could be the one the linker keeps, and run AVX2 code on any processor.
#define pocketfft pocketfft_avx2
#include <pocketfft.hpp>
#undef pocketfft

namespace lab
{
namespace avx2
{
namespace
{
    namespace pocketfft = ::pocketfft_avx2;

    constexpr int Lanes = 8;

    #include "VectorKernelBodies.h"
}
}

extern const VectorKernels avx2VectorKernels;

const VectorKernels avx2VectorKernels { "avx2", avx2::complexMac, avx2::complexMacPair,
                                        avx2::median17, avx2::median9, avx2::slidingMedianSteps,
                                        avx2::addMagnitudes, avx2::addWindowedFinite,
                                        avx2::rampedAccumulate, avx2::rampedAccumulateSixTaps, avx2::allpassStraight,
                                        avx2::makeFftPlan };

} // namespace lab
