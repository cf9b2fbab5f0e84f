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
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "protocol/answer_dispatch.h"
#include "site/record_fields.h"

namespace {

using Range = std::pair<size_t, size_t>;  // [first, last) record offsets

// "rcChannel[7].alarm" -> "rcChannel[].alarm": a field of any block.
std::string any_block(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    out += name[i];
    if (name[i] == '[')
      while (i + 1 < name.size() && name[i + 1] != ']') ++i;
  }
  return out;
}

// The bytes of the record fields of these names, from the record's field
// table: an answer may write them and nothing else.
std::vector<Range> fields(std::initializer_list<const char*> names) {
  std::vector<Range> out;
  for (const RecordField& f : record_fields())
    for (const char* n : names)
      if (any_block(f.name) == n) out.push_back({f.offset, f.offset + f.size});
  return out;
}

struct Kind {
  uint8_t cid1, cid2;
  std::vector<Range> owned;
};

std::vector<Kind> kinds() {
  return {
      {0x40, 0x41,
       fields({"ac_a", "ac_b", "ac_c", "channel_count", "acChannel[].a", "acChannel[].b",
               "acChannel[].c", "acChannel[].f", "acChannel[].p40_41_count"})},
      {0x40, 0x43, fields({"ac.airlock_count", "ac.p40_43_count", "ac.p40_43"})},
      {0x40, 0x44,
       fields({"ac_a_alarm", "ac_b_alarm", "ac_c_alarm", "acChannel[].a_alarm",
               "acChannel[].b_alarm", "acChannel[].c_alarm", "acChannel[].f_alarm",
               "acChannel[].p40_44_count", "acChannel[].p40_44"})},
      {0x41, 0x41,
       fields({"rc_value", "rc_count", "rcChannel[].value", "rcChannel[].p41_41_count",
               "rcChannel[].p41_41"})},
      {0x41, 0x43, fields({"rcChannel[].state", "rcChannel[].p41_43_count", "rcChannel[].p41_43"})},
      {0x41, 0x44, fields({"rcChannel[].alarm", "rcChannel[].p41_44_count", "rcChannel[].p41_44"})},
      {0x42, 0x41,
       fields({"dc.voltage", "dc.current", "dc.m_count", "dc.m", "dc.n_count", "dc.n", "dc.p_count",
               "dc.p", "dc2.voltage", "dc2.current", "dc2.m_count", "dc2.m", "dc2.n_count", "dc2.n",
               "dc2.p_count", "dc2.p"})},
      {0x42, 0x44,
       fields({"dc.alarm", "dc.alert_m_count", "dc.alert_m", "dc.alert_p_count", "dc.alert_p",
               "dc2.alarm", "dc2.alert_m_count", "dc2.alert_m", "dc2.alert_p_count",
               "dc2.alert_p"})},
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
