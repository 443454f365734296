#pragma once

#include <cstddef>

namespace testsupport
{

/** Counts the heap allocations (malloc and everything built on it, operator new included)
    that the current thread makes while the counter is alive. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    long count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    long startCount;
};

/** While alive, every allocation of at least `minimumBytes` on the current thread fails
    (malloc returns null, so operator new throws std::bad_alloc). */
class ScopedAllocationFailure
{
public:
    explicit ScopedAllocationFailure (std::size_t minimumBytes);
    ~ScopedAllocationFailure();

    ScopedAllocationFailure (const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator= (const ScopedAllocationFailure&) = delete;
};

} // namespace testsupport
