// Steady poll cycles in-process: the driver and host with the simulator on
// the other end, and the driver and host alone on the simulator's answers
// replayed, for several system sizes.
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/benchmarks.h"
#include "bench/cycle_rig.h"

namespace bench {
namespace {

void cycle_benchmark(benchmark::State& state, Shape shape, Responder responder) {
  std::unique_ptr<CycleRig> rig;
  std::size_t chars = 0;
  try {
    rig = std::make_unique<CycleRig>(shape, responder);
    chars = rig->cycle();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const HeapCount before = heap_count();
  for (auto _ : state) chars = rig->cycle();
  count_allocations(state, before);
  state.counters["chars"] = static_cast<double>(chars);
  state.counters["line_us"] = line_us(static_cast<double>(chars));
}

std::string shape_name(const Shape& s) {
  return "rect:" + std::to_string(s.rectifiers) + "/screens:" + std::to_string(s.screens);
}

}  // namespace

void register_cycle_benchmarks() {
  const Shape full;
  benchmark::RegisterBenchmark(
      ("cycle/simulator/" + shape_name(full)).c_str(),
      [full](benchmark::State& s) { cycle_benchmark(s, full, Responder::simulator); });
  for (int screens : {1, 2})
    for (int rectifiers : {0, 10, 40}) {
      Shape shape;
      shape.rectifiers = rectifiers;
      shape.screens = screens;
      benchmark::RegisterBenchmark(
          ("cycle/driver/" + shape_name(shape)).c_str(),
          [shape](benchmark::State& s) { cycle_benchmark(s, shape, Responder::replay); });
    }
}

}  // namespace bench
