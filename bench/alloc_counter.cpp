/*
 * Puts counting versions of the C allocation functions in front of glibc's allocator and keeps
 * process-wide totals for heap_count() to read. Blocks are measured by malloc_usable_size both
 * when handed out and when released, so the live figure balances. One macro decides both whether
 * the replacements are compiled and what heap_counting() answers.
 */
#include "bench/alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define RAVO_BENCH_NO_HEAP_COUNT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAVO_BENCH_NO_HEAP_COUNT 1
#endif
#endif

namespace {

// Constant-initialised, so allocations made before static constructors run are counted too.
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};
std::atomic<int64_t> g_live{0};

}  // namespace

namespace bench {

// Three separate relaxed loads: while other threads allocate, the figures may belong to slightly
// different moments.
HeapCount heap_count() {
  HeapCount c;
  c.allocations = g_allocations.load(std::memory_order_relaxed);
  c.frees = g_frees.load(std::memory_order_relaxed);
  c.live_bytes = g_live.load(std::memory_order_relaxed);
  return c;
}

#ifdef RAVO_BENCH_NO_HEAP_COUNT
bool heap_counting() { return false; }
#else
bool heap_counting() { return true; }
#endif

}  // namespace bench

#ifndef RAVO_BENCH_NO_HEAP_COUNT

// glibc's own entry points: the replacements below forward to them.
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t align, std::size_t n);
void __libc_free(void* p);
}

namespace {

void* counted(void* p) {
  if (p != nullptr) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  return p;
}

void uncount(void* p) {
  if (p == nullptr) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) noexcept { return counted(__libc_malloc(n)); }

void* calloc(std::size_t n, std::size_t size) noexcept { return counted(__libc_calloc(n, size)); }

void free(void* p) noexcept {
  // Must precede the release, since the size of a freed block cannot be read.
  uncount(p);
  __libc_free(p);
}

void* realloc(void* p, std::size_t n) noexcept {
  // Read now because a successful realloc may already have released p.
  const std::size_t old = p != nullptr ? malloc_usable_size(p) : 0;
  void* q = __libc_realloc(p, n);
  if (q != nullptr) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (p != nullptr) g_frees.fetch_add(1, std::memory_order_relaxed);
    // Adds only the difference: usable sizes of 24 before and 40 after raise the live figure by
    // 16.
    g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(q)) - static_cast<int64_t>(old),
                     std::memory_order_relaxed);
  } else if (p != nullptr && n == 0) {
    // Here realloc(p, 0) has freed the block. A null result with n above 0 is a failure that
    // leaves p allocated, so it changes no count.
    g_frees.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_sub(static_cast<int64_t>(old), std::memory_order_relaxed);
  }
  return q;
}

void* memalign(std::size_t align, std::size_t n) noexcept {
  return counted(__libc_memalign(align, n));
}

void* aligned_alloc(std::size_t align, std::size_t n) noexcept {
  return counted(__libc_memalign(align, n));
}

int posix_memalign(void** out, std::size_t align, std::size_t n) noexcept {
  // The second test rejects anything but a power of two: 24 & 23 is 16, not 0.
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = counted(__libc_memalign(align, n));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

#endif
