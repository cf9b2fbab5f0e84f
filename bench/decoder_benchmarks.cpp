// Each answer of a full system (2 AC inputs, 40 rectifiers, 2 DC screens)
// read through the driver's dispatch as the poll cycle reads it, its
// diagnostic lines formatted and dropped, beside a memcpy of the same INFO.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/benchmarks.h"
#include "bench/driver_lines.h"
#include "bench/system_model.h"
#include "protocol/answer_dispatch.h"
#include "protocol/decode_context.h"

namespace bench {
namespace {

// The answer's CID2, from its name ("40H/41H").
uint8_t cid2_of(const Answer& a) {
  return static_cast<uint8_t>(std::strtoul(std::string(a.name).substr(4, 2).c_str(), nullptr, 16));
}

}  // namespace

void register_decoder_benchmarks() {
  static ravo36k_419_Data_t record{};
  static const std::vector<Answer> all = answers(Shape{});
  for (const Answer& a : all) {
    benchmark::RegisterBenchmark(
        ("decode/" + std::string(a.name)).c_str(), [&a](benchmark::State& state) {
          record.rc_count = 40;  // the state and alarm answers walk it
          const uint8_t cid2 = cid2_of(a);
          const poll::Info info{a.info.data(), static_cast<int>(a.info.size())};
          const protocol::DecodeContext ctx{&driver_lines()};
          const HeapCount before = heap_count();
          for (auto _ : state) {
            protocol::AnswerSettings settings{poll::DC_LAYOUT_COUNT, 1};
            int walked = protocol::read_answer(record, a.cid1, cid2, info, settings, ctx).end;
            benchmark::DoNotOptimize(walked);
            benchmark::ClobberMemory();
          }
          count_allocations(state, before);
          state.counters["info_bytes"] = info.n;
        });
    benchmark::RegisterBenchmark(
        ("memcpy/" + std::string(a.name)).c_str(), [&a](benchmark::State& state) {
          std::vector<unsigned char> copy(a.info.size());
          for (auto _ : state) {
            std::memcpy(copy.data(), a.info.data(), a.info.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
          }
          state.counters["info_bytes"] = static_cast<double>(a.info.size());
        });
  }
}

}  // namespace bench
