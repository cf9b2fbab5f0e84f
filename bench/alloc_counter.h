// Counts heap use of the whole process: the benchmark programs replace
// malloc, calloc, realloc and free (and with them operator new and delete)
// by counting wrappers around the C library's allocator.
#pragma once

#include <cstdint>

namespace bench {

struct HeapCount {
  uint64_t allocations = 0;  // successful malloc, calloc, realloc, memalign calls
  uint64_t frees = 0;
  int64_t live_bytes = 0;  // usable bytes held now
};

// False in sanitizer builds, whose runtime owns malloc: the figures are then 0.
bool heap_counting();
HeapCount heap_count();

}  // namespace bench
