// Memory of the device object: its size, the heap a configured device holds,
// the heap it holds after running cycles, and the allocations of creating,
// configuring and destroying one. Prints one JSON object.
#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/cycle_rig.h"
#include "bench/driver_lines.h"

namespace {

constexpr int DEVICES = 100;

}  // namespace

int main() {
  if (!bench::heap_counting()) {
    std::cerr << "ravo_memory: heap counting is not available in this build\n";
    return 1;
  }
  const bench::Shape shape;
  const Json::Value config = bench::device_config();
  auto line = std::make_shared<bench::LineController>();
  bench::AnswerTable table(shape);
  std::string command;
  command.reserve(8192);
  auto respond = [&table](const std::string& c) -> std::string& { return table.find(c); };

  {
    // The first device's cycles set up what the process keeps once (time
    // zone, stream state): not the devices' memory.
    ravo36k_419 warm_up;
    warm_up.set_diagnostics(bench::driver_lines());
    warm_up.Init(line, 1, config);
    bench::run_cycle(warm_up, *line, command, respond);
    bench::run_cycle(warm_up, *line, command, respond);
  }
  std::vector<ravo36k_419*> devices(DEVICES);
  const bench::HeapCount start = bench::heap_count();
  for (auto& d : devices) d = new ravo36k_419();
  const bench::HeapCount created = bench::heap_count();
  for (auto* d : devices) {
    d->set_diagnostics(bench::driver_lines());
    d->Init(line, 1, config);
  }
  const bench::HeapCount configured = bench::heap_count();
  for (auto* d : devices) bench::run_cycle(*d, *line, command, respond);  // the first cycle
  for (auto* d : devices) bench::run_cycle(*d, *line, command, respond);  // a steady one
  const bench::HeapCount cycled = bench::heap_count();
  for (auto* d : devices) delete d;
  const bench::HeapCount deleted = bench::heap_count();

  auto per_device = [](int64_t bytes) { return Json::Int64(bytes / DEVICES); };
  Json::Value out;
  out["sizeof_device"] = Json::UInt64(sizeof(ravo36k_419));
  out["sizeof_record"] = Json::UInt64(sizeof(ravo36k_419_Data_t));
  out["heap_bytes_object"] = per_device(created.live_bytes - start.live_bytes);
  out["heap_bytes_configured"] = per_device(configured.live_bytes - start.live_bytes);
  out["heap_bytes_after_cycles"] = per_device(cycled.live_bytes - start.live_bytes);
  out["heap_bytes_after_delete"] = per_device(deleted.live_bytes - start.live_bytes);
  out["allocs_create"] = Json::UInt64((created.allocations - start.allocations) / DEVICES);
  out["allocs_init"] = Json::UInt64((configured.allocations - created.allocations) / DEVICES);
  out["allocs_first_and_steady_cycle"] =
      Json::UInt64((cycled.allocations - configured.allocations) / DEVICES);
  Json::StreamWriterBuilder w;
  w["indentation"] = "  ";
  std::printf("%s\n", Json::writeString(w, out).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
