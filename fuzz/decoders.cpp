// One decoder on any answer: the first byte picks the decoder, the second
// sets rc_count and dc_i_adjust_, the rest is the answer, in a heap buffer of
// exactly its length. Afterwards every byte of the record outside the
// fields that decoder owns must be unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace {

using Range = std::pair<size_t, size_t>;  // [first, last) record offsets
using Decoder = int (ravo36k_419::*)(const unsigned char*, int);

constexpr size_t AC0 = offsetof(ravo36k_419_Data_t, acChannel);
constexpr size_t RC0 = offsetof(ravo36k_419_Data_t, rcChannel);
constexpr size_t DC1 = offsetof(ravo36k_419_Data_t, dc);
constexpr size_t DC2 = offsetof(ravo36k_419_Data_t, dc2);

std::vector<Range> per_block(size_t base, size_t stride, int count, size_t from, size_t to) {
  std::vector<Range> out;
  for (int i = 0; i < count; ++i) out.push_back({base + stride * i + from, base + stride * i + to});
  return out;
}

struct Owned {
  Decoder decoder;
  std::vector<Range> ranges;
};

std::vector<Owned> table() {
  auto ac_analog = per_block(AC0, 30, 2, 0, 17);
  ac_analog.push_back({8, 21});  // ac_a ac_b ac_c channel_count
  auto ac_alarm = per_block(AC0, 30, 2, 17, 30);
  ac_alarm.push_back({26, 29});
  auto rc_analog = per_block(RC0, 32, 40, 0, 21);
  rc_analog.push_back({96, 101});
  return {
      {&ravo36k_419::parse40_41, ac_analog},
      {&ravo36k_419::parse40_43, {{21, 26}}},
      {&ravo36k_419::parse40_44, ac_alarm},
      {&ravo36k_419::parse41_41, rc_analog},
      {&ravo36k_419::parse41_43, per_block(RC0, 32, 40, 21, 26)},
      {&ravo36k_419::parse41_44, per_block(RC0, 32, 40, 26, 32)},
      {&ravo36k_419::parse42_41, {{DC1, DC1 + 75}}},
      {&ravo36k_419::parse42_41_2, {{DC2, DC2 + 75}}},
      {&ravo36k_419::parse42_44, {{DC1 + 75, DC1 + 155}}},
      {&ravo36k_419::parse42_44_2, {{DC2 + 75, DC2 + 155}}},
  };
}

bool owned(const std::vector<Range>& ranges, size_t i) {
  for (const auto& r : ranges)
    if (i >= r.first && i < r.second) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Owned> decoders = table();
  if (size < 2) return 0;
  const Owned& pick = decoders[data[0] % decoders.size()];
  auto device = std::make_unique<ravo36k_419>();
  device->set_diagnostics(fuzz_lines());
  auto* record = reinterpret_cast<unsigned char*>(&device->data_);
  for (size_t i = 0; i < sizeof device->data_; ++i)
    record[i] = static_cast<unsigned char>(i * 13 + 1);
  device->data_.rc_count = data[1];
  device->dc_i_adjust_ = static_cast<int8_t>(data[1]);
  std::vector<unsigned char> before(record, record + sizeof device->data_);

  const size_t len = size - 2;
  auto* answer = static_cast<unsigned char*>(std::malloc(len ? len : 1));
  if (len) std::memcpy(answer, data + 2, len);
  const int walked = ((*device).*pick.decoder)(answer, static_cast<int>(len));
  std::free(answer);

  // 40H/43H answers report 2 + K + U for a user-state count other than the
  // list's capacity without comparing it with len; the others never exceed it.
  if (walked > static_cast<int>(len) && pick.decoder != &ravo36k_419::parse40_43) std::abort();
  for (size_t i = 0; i < before.size(); ++i)
    if (record[i] != before[i] && !owned(pick.ranges, i)) std::abort();
  return 0;
}
