// The benchmark groups of ravo_bench, registered at start.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"

namespace bench {

void register_decoder_benchmarks();
void register_frame_benchmarks();
void register_cycle_benchmarks();

// Sets the counter "allocs": heap allocations per iteration since `before`.
inline void count_allocations(benchmark::State& state, const HeapCount& before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(heap_count().allocations - before.allocations),
                         benchmark::Counter::kAvgIterations);
}

}  // namespace bench
