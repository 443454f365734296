#pragma once

#include <VectorKernels.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace lab
{
    // A kernel set names itself in test output.
    inline void PrintTo (const VectorKernels* kernels, std::ostream* os) { *os << kernels->name; }
}

namespace testsupport
{

/** The set's name as a test name. */
inline std::string kernelSetName (const lab::VectorKernels& kernels)
{
    std::string name = kernels.name;
    std::replace (name.begin(), name.end(), '-', '_');
    return name;
}

/** Puts a kernel set in use for a scope, and the previous one back after it. */
struct KernelsInUse
{
    explicit KernelsInUse (const lab::VectorKernels& kernels) { lab::useVectorKernels (kernels); }
    ~KernelsInUse() { lab::useVectorKernels (previous); }

    const lab::VectorKernels& previous = lab::vectorKernels();
};

} // namespace testsupport
