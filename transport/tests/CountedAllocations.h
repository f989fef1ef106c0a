#ifndef VARNOCK_TESTS_COUNTEDALLOCATIONS_H
#define VARNOCK_TESTS_COUNTEDALLOCATIONS_H

// Replaces the program's operator new and delete to count what it holds through them and the
// largest single request, so that a test can tell a buffer given back from one kept, and a refused
// length from one allocated first. Include it in one source file of a test program only.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counted {
inline std::atomic<long long> liveBytes{0};
inline std::atomic<std::size_t> largestAllocation{0};
// The largest single request of the thread that reads it, since it last set it to 0.
inline thread_local std::size_t largestOnThisThread = 0;
} // namespace counted

void* operator new(std::size_t size) {
    std::size_t seen = counted::largestAllocation.load();
    while (size > seen && !counted::largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (size > counted::largestOnThisThread) {
        counted::largestOnThisThread = size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        counted::liveBytes += static_cast<long long>(malloc_usable_size(p));
        return p;
    }
    throw std::bad_alloc();
}

// Kept out of line: inlined, the compiler would pair the free with a standard new and warn.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p != nullptr) {
        counted::liveBytes -= static_cast<long long>(malloc_usable_size(p));
    }
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

// The array forms too: a sanitizer's runtime brings its own, which would pass the count by.
void* operator new[](std::size_t size) {
    return operator new(size);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept {
    operator delete(p);
}

[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

#endif
