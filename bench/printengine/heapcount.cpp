// Counts the bytes the process holds on the heap: malloc and its family are wrapped here (glibc), so
// everything, C++ operator new included, is seen. Live and peak are in usable bytes.
#include "heapcount.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
void *__libc_malloc(size_t size);
void __libc_free(void *p);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

[[maybe_unused]] void *added(void *p) {
    if (p != nullptr) {
        const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                              static_cast<long long>(malloc_usable_size(p));
        long long old = g_peak.load(std::memory_order_relaxed);
        while (now > old && !g_peak.compare_exchange_weak(old, now)) {
        }
    }
    return p;
}

[[maybe_unused]] void removed(void *p) {
    if (p != nullptr) {
        g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    }
}
}  // namespace

namespace heapcount {
long long live() {
    return g_live.load();
}
long long peak() {
    return g_peak.load();
}
void resetPeak() {
    g_peak.store(g_live.load());
}
}  // namespace heapcount

// Under a sanitizer the allocator is the sanitizer's: nothing is wrapped and the figures stay 0.
#if defined(__SANITIZE_ADDRESS__)
#define HEAPCOUNT_WRAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAPCOUNT_WRAP 0
#endif
#endif
#ifndef HEAPCOUNT_WRAP
#define HEAPCOUNT_WRAP 1
#endif

#if HEAPCOUNT_WRAP
extern "C" {
void *malloc(size_t size) {
    return added(__libc_malloc(size));
}
void free(void *p) {
    removed(p);
    __libc_free(p);
}
void *calloc(size_t count, size_t size) {
    return added(__libc_calloc(count, size));
}
void *realloc(void *p, size_t size) {
    const long long before = p != nullptr ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, size);
    if (q != nullptr || size == 0) {
        g_live.fetch_sub(before);
        added(q);
    }
    return q;
}
void *memalign(size_t alignment, size_t size) {
    return added(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size) {
    return added(__libc_memalign(alignment, size));
}
int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = added(p);
    return 0;
}
void *valloc(size_t size) {
    return added(__libc_memalign(4096, size));
}
}
#endif
