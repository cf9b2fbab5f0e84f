// Each decoder on the answers of a full system (2 AC inputs, 40 rectifiers,
// 2 DC screens), beside a memcpy of the same INFO bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/benchmarks.h"
#include "bench/system_model.h"
#include "protocol/ac_decoders.h"
#include "protocol/dc_decoders.h"
#include "protocol/rectifier_decoders.h"

namespace bench {
namespace {

using Decoder = std::function<int(ravo36k_419_Data_t&, const unsigned char*, int)>;

// How the poll cycle hands each answer to its decoders: the AC decoders get
// the INFO after DATAFLAG, the rectifier decoders the whole INFO, the DC
// decoders each screen's part after DATAFLAG and the screen count byte.
Decoder decoder_for(const std::string& name) {
  if (name == "40H/41H")
    return [](ravo36k_419_Data_t& r, const unsigned char* d, int n) {
      return protocol::parse40_41(r, d + 1, n - 1);
    };
  if (name == "40H/43H")
    return [](ravo36k_419_Data_t& r, const unsigned char* d, int n) {
      return protocol::parse40_43(r, d + 1, n - 1);
    };
  if (name == "40H/44H")
    return [](ravo36k_419_Data_t& r, const unsigned char* d, int n) {
      return protocol::parse40_44(r, d + 1, n - 1);
    };
  if (name == "41H/41H") return protocol::parse41_41;
  if (name == "41H/43H") return protocol::parse41_43;
  if (name == "41H/44H") return protocol::parse41_44;
  if (name == "42H/41H")
    return [](ravo36k_419_Data_t& r, const unsigned char* d, int n) {
      const int first = protocol::parse42_41(r.dc, 1, d + 2, n - 2);
      return first + protocol::parse42_41(r.dc2, 1, d + 2 + first, n - 2 - first);
    };
  return [](ravo36k_419_Data_t& r, const unsigned char* d, int n) {
    const int first = protocol::parse42_44(r.dc, d + 2, n - 2);
    return first + protocol::parse42_44(r.dc2, d + 2 + first, n - 2 - first);
  };
}

}  // namespace

void register_decoder_benchmarks() {
  static ravo36k_419_Data_t record{};
  static const std::vector<Answer> all = answers(Shape{});
  for (const Answer& a : all) {
    const Decoder decode = decoder_for(a.name);
    benchmark::RegisterBenchmark(("decode/" + std::string(a.name)).c_str(),
                                 [decode, &a](benchmark::State& state) {
                                   record.rc_count = 40;  // the state and alarm answers walk it
                                   const int n = static_cast<int>(a.info.size());
                                   const HeapCount before = heap_count();
                                   for (auto _ : state) {
                                     int walked = decode(record, a.info.data(), n);
                                     benchmark::DoNotOptimize(walked);
                                     benchmark::ClobberMemory();
                                   }
                                   count_allocations(state, before);
                                   state.counters["info_bytes"] = n;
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
