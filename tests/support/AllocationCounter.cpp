/*
 * Replaces the C allocation entry points so that each call is counted for the calling thread, and
 * forwards it to glibc's own allocator unless the request is at or above the thread's failure
 * threshold, in which case it returns null. AllocationCounter records the thread's running total
 * when it is built and reports how far it has grown since. ScopedAllocationFailure sets the
 * threshold for its lifetime.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// glibc's own allocator entry points; the replacements below count and forward to them.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
    thread_local long allocations = 0;
    thread_local int counters = 0;
    // SIZE_MAX is the resting value, so a request fails only when it asks for SIZE_MAX bytes.
    thread_local std::size_t failFrom = SIZE_MAX;

    bool shouldFail (std::size_t bytes) { return bytes >= failFrom; }

    void note() { ++allocations; }
}

extern "C"
{
    void* malloc (std::size_t bytes)
    {
        note();
        return shouldFail (bytes) ? nullptr : __libc_malloc (bytes);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        note();
        return shouldFail (count * size) ? nullptr : __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t bytes)
    {
        note();
        return shouldFail (bytes) ? nullptr : __libc_realloc (p, bytes);
    }

    void* memalign (std::size_t alignment, std::size_t bytes)
    {
        note();
        return shouldFail (bytes) ? nullptr : __libc_memalign (alignment, bytes);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t bytes)
    {
        // Goes through memalign, so the call is counted once.
        return memalign (alignment, bytes);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t bytes)
    {
        void* p = memalign (alignment, bytes);

        // On failure, *out is left untouched, and failure is reported by the return code alone.
        if (p == nullptr)
            return ENOMEM;

        *out = p;
        return 0;
    }
}

namespace testsupport
{

AllocationCounter::AllocationCounter() : startCount (allocations) { ++counters; }
AllocationCounter::~AllocationCounter() { --counters; }
// For example, a counter built when the total is 10 reports 3 once the thread reaches 13.
long AllocationCounter::count() const { return allocations - startCount; }

ScopedAllocationFailure::ScopedAllocationFailure (std::size_t minimumBytes) { failFrom = minimumBytes; }
// Resets to SIZE_MAX, not to any threshold that was set before this scope.
ScopedAllocationFailure::~ScopedAllocationFailure() { failFrom = SIZE_MAX; }

} // namespace testsupport
