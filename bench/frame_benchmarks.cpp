// The frame layer: one command out, one answer in through process(), either
// in one piece or a character at a time as a slow line delivers it.
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bench/benchmarks.h"
#include "bench/cycle_rig.h"
#include "bench/system_model.h"
#include "host/pmbus_protocol.h"

namespace bench {
namespace {

// The frame layer alone: a delivered answer is only counted.
class FrameSink : public PMBusProtocol {
 public:
  int process_payload() override {
    ++delivered;
    return 0;
  }
  int DeviceIoControl(int, const void*, int, void*, int, int&) override { return -1; }
  uint64_t delivered = 0;
};

void frame_benchmark(benchmark::State& state, const Answer& answer, std::size_t chunk) {
  auto controller = std::make_shared<LineController>();
  FrameSink sink;
  sink.Init(controller, 1, Json::Value(Json::objectValue));
  std::string bytes = answer.frame;
  auto* data = reinterpret_cast<unsigned char*>(&bytes[0]);
  const HeapCount before = heap_count();
  for (auto _ : state) {
    sink.write_pmbus_cmd(answer.cid1, 0x41);
    controller->outbox.clear();
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
      sink.process(data + at, static_cast<unsigned>(std::min(chunk, bytes.size() - at)));
  }
  count_allocations(state, before);
  if (sink.delivered != static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("an answer was not delivered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["chars"] = static_cast<double>(bytes.size());
}

}  // namespace

void register_frame_benchmarks() {
  static const std::vector<Answer> all = answers(Shape{});
  for (const Answer& a : all) {
    const std::string name(a.name);
    if (name != "41H/41H" && name != "42H/41H") continue;  // the largest and a middle one
    benchmark::RegisterBenchmark(("frame/" + name + "/whole").c_str(),
                                 [&a](benchmark::State& s) { frame_benchmark(s, a, SIZE_MAX); });
    benchmark::RegisterBenchmark(("frame/" + name + "/by_char").c_str(),
                                 [&a](benchmark::State& s) { frame_benchmark(s, a, 1); });
  }
}

}  // namespace bench
