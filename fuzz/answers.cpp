// Any INFO through the driver's answer dispatch, with a tap listening: the
// first byte picks the answer (CID1/CID2) and the DC layout, the second sets
// rc_count and dc_i_adjust, the rest is the INFO, in a heap buffer of exactly
// its length. Every field the tap hears of must lie inside the INFO, come in
// INFO order, and (when stored) land in the record fields that answer owns;
// the record must be unchanged outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "protocol/answer_dispatch.h"

namespace {

using Range = std::pair<size_t, size_t>;  // [first, last) record offsets

constexpr size_t AC0 = offsetof(ravo36k_419_Data_t, acChannel);
constexpr size_t RC0 = offsetof(ravo36k_419_Data_t, rcChannel);
constexpr size_t DC1 = offsetof(ravo36k_419_Data_t, dc);
constexpr size_t DC2 = offsetof(ravo36k_419_Data_t, dc2);

std::vector<Range> per_block(size_t base, size_t stride, int count, size_t from, size_t to) {
  std::vector<Range> out;
  for (int i = 0; i < count; ++i) out.push_back({base + stride * i + from, base + stride * i + to});
  return out;
}

struct Kind {
  uint8_t cid1, cid2;
  std::vector<Range> owned;
};

std::vector<Kind> kinds() {
  auto ac_analog = per_block(AC0, 30, 2, 0, 17);
  ac_analog.push_back({8, 21});  // ac_a ac_b ac_c channel_count
  auto ac_alarm = per_block(AC0, 30, 2, 17, 30);
  ac_alarm.push_back({26, 29});
  auto rc_analog = per_block(RC0, 32, 40, 0, 21);
  rc_analog.push_back({96, 101});
  return {
      {0x40, 0x41, ac_analog},
      {0x40, 0x43, {{21, 26}}},
      {0x40, 0x44, ac_alarm},
      {0x41, 0x41, rc_analog},
      {0x41, 0x43, per_block(RC0, 32, 40, 21, 26)},
      {0x41, 0x44, per_block(RC0, 32, 40, 26, 32)},
      {0x42, 0x41, {{DC1, DC1 + 75}, {DC2, DC2 + 75}}},
      {0x42, 0x44, {{DC1 + 75, DC1 + 155}, {DC2 + 75, DC2 + 155}}},
  };
}

bool owned(const std::vector<Range>& ranges, size_t i) {
  for (const auto& r : ranges)
    if (i >= r.first && i < r.second) return true;
  return false;
}

struct CheckingTap : protocol::FieldTap {
  const unsigned char* record;
  const std::vector<Range>* owned_ranges;
  int len;
  int end = 0;  // where the last field ended
  bool cut = false;
  bool unread = false;  // the decoder left a field unread (an answer it refuses, a list it skips)

  void seen(const protocol::FieldSeen& f) override {
    if (f.offset < 0 || f.size < 0 || f.size > f.announced) std::abort();
    if (f.offset + f.size > len || f.offset < end) std::abort();
    if (cut) std::abort();  // nothing is read after a field that did not fit
    if (f.label.fate == protocol::FieldFate::cut_short) {
      cut = true;
      if (f.offset + f.size != len) std::abort();
    }
    if (f.label.fate == protocol::FieldFate::not_read) unread = true;
    if (f.label.fate != protocol::FieldFate::not_read) end = f.offset + f.size;
    if (f.label.fate == protocol::FieldFate::stored) {
      const auto* at = static_cast<const unsigned char*>(f.label.dest);
      if (at < record || !owned(*owned_ranges, static_cast<size_t>(at - record))) std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Kind> all = kinds();
  if (size < 2) return 0;
  const Kind& kind = all[data[0] % all.size()];
  const int32_t layouts[] = {poll::DC_LAYOUT_UNKNOWN, poll::DC_LAYOUT_NO_COUNT,
                             poll::DC_LAYOUT_COUNT};
  protocol::AnswerSettings settings{layouts[(data[0] / all.size()) % 3],
                                    static_cast<int8_t>(data[1])};

  ravo36k_419_Data_t rec;
  auto* record = reinterpret_cast<unsigned char*>(&rec);
  for (size_t i = 0; i < sizeof rec; ++i) record[i] = static_cast<unsigned char>(i * 13 + 1);
  rec.rc_count = data[1];
  std::vector<unsigned char> before(record, record + sizeof rec);

  const size_t len = size - 2;
  auto* info = static_cast<unsigned char*>(std::malloc(len ? len : 1));
  if (len) std::memcpy(info, data + 2, len);
  CheckingTap tap;
  tap.record = record;
  tap.owned_ranges = &kind.owned;
  tap.len = static_cast<int>(len);
  const protocol::AnswerRead read = protocol::read_answer(
      rec, kind.cid1, kind.cid2, {info, static_cast<int>(len)}, settings, {&fuzz_lines(), &tap});
  std::free(info);

  // A field cut short fails the walk; a walk that failed told the tap where,
  // or that the decoder refused what it did not read.
  if (tap.cut && read.end >= 0) std::abort();
  if (read.end < 0 && !tap.cut && !tap.unread) std::abort();
  if (kind.cid1 == 0x42 && kind.cid2 == 0x41 && settings.dc_layout == poll::DC_LAYOUT_UNKNOWN &&
      len >= 5)
    std::abort();  // a DC analog answer long enough settles the layout
  for (size_t i = 0; i < before.size(); ++i)
    if (record[i] != before[i] && !owned(kind.owned, i)) std::abort();
  return 0;
}
