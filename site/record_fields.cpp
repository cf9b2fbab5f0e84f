#include "site/record_fields.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "protocol/record.h"
#include "site/hex_text.h"

namespace {

// Adds the fields of one block at `base`, named under `prefix`.
class Builder {
 public:
  Builder(std::vector<RecordField>& out, std::size_t base, std::string prefix, std::string group)
      : out_(out), base_(base), prefix_(std::move(prefix)), group_(std::move(group)) {}

  void add(const char* name, std::size_t offset, std::size_t size, FieldKind kind,
           std::size_t count_offset = RecordField::NO_COUNT) {
    RecordField f;
    f.name = prefix_ + name;
    f.offset = base_ + offset;
    f.size = size;
    f.kind = kind;
    f.count_offset = count_offset == RecordField::NO_COUNT ? count_offset : base_ + count_offset;
    f.group = group_;
    out_.push_back(f);
  }

 private:
  std::vector<RecordField>& out_;
  std::size_t base_;
  std::string prefix_;
  std::string group_;
};

#define RAVO_FIELD(type, member) offsetof(type, member), sizeof(type::member)

void ac_input(std::vector<RecordField>& out, int i) {
  using T = ac_channel_t;
  const std::string name = "acChannel[" + std::to_string(i) + "]";
  Builder b(out, offsetof(ravo36k_419_Data_t, acChannel) + i * sizeof(T), name + ".", name);
  b.add("a", RAVO_FIELD(T, a), FieldKind::f32);
  b.add("b", RAVO_FIELD(T, b), FieldKind::f32);
  b.add("c", RAVO_FIELD(T, c), FieldKind::f32);
  b.add("f", RAVO_FIELD(T, f), FieldKind::f32);
  b.add("p40_41_count", RAVO_FIELD(T, p40_41_count), FieldKind::count);  // its list has no room
  b.add("a_alarm", RAVO_FIELD(T, a_alarm), FieldKind::byte);
  b.add("b_alarm", RAVO_FIELD(T, b_alarm), FieldKind::byte);
  b.add("c_alarm", RAVO_FIELD(T, c_alarm), FieldKind::byte);
  b.add("f_alarm", RAVO_FIELD(T, f_alarm), FieldKind::byte);
  b.add("p40_44_count", RAVO_FIELD(T, p40_44_count), FieldKind::count);
  b.add("p40_44", RAVO_FIELD(T, p40_44), FieldKind::bytes, offsetof(T, p40_44_count));
}

void rectifier(std::vector<RecordField>& out, int k) {
  using T = rc_channel_t;
  const std::string name = "rcChannel[" + std::to_string(k) + "]";
  Builder b(out, offsetof(ravo36k_419_Data_t, rcChannel) + k * sizeof(T), name + ".", name);
  b.add("value", RAVO_FIELD(T, value), FieldKind::f32);
  b.add("p41_41_count", RAVO_FIELD(T, p41_41_count), FieldKind::count);
  b.add("p41_41", RAVO_FIELD(T, p41_41), FieldKind::f32_list, offsetof(T, p41_41_count));
  b.add("state", RAVO_FIELD(T, state), FieldKind::bytes);
  b.add("p41_43_count", RAVO_FIELD(T, p41_43_count), FieldKind::count);
  b.add("p41_43", RAVO_FIELD(T, p41_43), FieldKind::bytes, offsetof(T, p41_43_count));
  b.add("alarm", RAVO_FIELD(T, alarm), FieldKind::byte);
  b.add("p41_44_count", RAVO_FIELD(T, p41_44_count), FieldKind::count);
  b.add("p41_44", RAVO_FIELD(T, p41_44), FieldKind::bytes, offsetof(T, p41_44_count));
}

void dc_screen(std::vector<RecordField>& out, std::size_t base, const char* name) {
  using T = dc_screen_t;
  Builder b(out, base, std::string(name) + ".", "");
  b.add("voltage", RAVO_FIELD(T, voltage), FieldKind::f32);
  b.add("current", RAVO_FIELD(T, current), FieldKind::f32);
  b.add("m_count", RAVO_FIELD(T, m_count), FieldKind::count);
  b.add("m", RAVO_FIELD(T, m), FieldKind::f32_list, offsetof(T, m_count));
  b.add("n_count", RAVO_FIELD(T, n_count), FieldKind::count);
  b.add("n", RAVO_FIELD(T, n), FieldKind::f32_list, offsetof(T, n_count));
  b.add("p_count", RAVO_FIELD(T, p_count), FieldKind::count);
  b.add("p", RAVO_FIELD(T, p), FieldKind::f32_list, offsetof(T, p_count));
  b.add("alarm", RAVO_FIELD(T, alarm), FieldKind::byte);
  b.add("alert_m_count", RAVO_FIELD(T, alert_m_count), FieldKind::count);
  b.add("alert_m", RAVO_FIELD(T, alert_m), FieldKind::bytes, offsetof(T, alert_m_count));
  b.add("alert_p_count", RAVO_FIELD(T, alert_p_count), FieldKind::count);
  b.add("alert_p", RAVO_FIELD(T, alert_p), FieldKind::bytes, offsetof(T, alert_p_count));
}

std::vector<RecordField> build() {
  using R = ravo36k_419_Data_t;
  using S = ac_states_t;
  std::vector<RecordField> out;
  Builder top(out, 0, "", "");
  top.add("data_id", RAVO_FIELD(R, data_id), FieldKind::u32);
  top.add("reserved0", RAVO_FIELD(R, reserved0), FieldKind::reserved);
  top.add("ac_a", RAVO_FIELD(R, ac_a), FieldKind::f32);
  top.add("ac_b", RAVO_FIELD(R, ac_b), FieldKind::f32);
  top.add("ac_c", RAVO_FIELD(R, ac_c), FieldKind::f32);
  top.add("channel_count", RAVO_FIELD(R, channel_count), FieldKind::count);
  {
    // The airlock list has no room in the record: only its count is there.
    Builder ac(out, offsetof(R, ac), "ac.", "");
    ac.add("airlock_count", RAVO_FIELD(S, airlock_count), FieldKind::count);
    ac.add("p40_43_count", RAVO_FIELD(S, p40_43_count), FieldKind::count);
    ac.add("p40_43", RAVO_FIELD(S, p40_43), FieldKind::bytes, offsetof(S, p40_43_count));
  }
  top.add("ac_a_alarm", RAVO_FIELD(R, ac_a_alarm), FieldKind::byte);
  top.add("ac_b_alarm", RAVO_FIELD(R, ac_b_alarm), FieldKind::byte);
  top.add("ac_c_alarm", RAVO_FIELD(R, ac_c_alarm), FieldKind::byte);
  top.add("reserved1", RAVO_FIELD(R, reserved1), FieldKind::reserved);
  for (int i = 0; i < AC_CHANNEL_CAPACITY; ++i) ac_input(out, i);
  top.add("rc_value", RAVO_FIELD(R, rc_value), FieldKind::f32);
  top.add("rc_count", RAVO_FIELD(R, rc_count), FieldKind::count);
  for (int k = 0; k < RC_CHANNEL_CAPACITY; ++k) rectifier(out, k);
  top.add("reserved2", RAVO_FIELD(R, reserved2), FieldKind::reserved);
  dc_screen(out, offsetof(R, dc), "dc");
  top.add("reserved3", RAVO_FIELD(R, reserved3), FieldKind::reserved);
  top.add("update_time", RAVO_FIELD(R, update_time), FieldKind::time);
  top.add("reserved4", RAVO_FIELD(R, reserved4), FieldKind::reserved);
  dc_screen(out, offsetof(R, dc2), "dc2");
  top.add("reserved5", RAVO_FIELD(R, reserved5), FieldKind::reserved);
  return out;
}

#undef RAVO_FIELD

uint32_t u32_at(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

float f32_at(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string time_text(const unsigned char* t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t[0] << 8 | t[1], t[2], t[3],
                t[4], t[5], t[6]);
  return buf;
}

// How many inputs or rectifiers the counts name, at most the capacity.
std::size_t blocks_named(const unsigned char* record, std::size_t count_offset, int capacity) {
  return std::min<std::size_t>(record[count_offset], static_cast<std::size_t>(capacity));
}

bool group_shown(const std::string& group, const unsigned char* record) {
  if (group.empty()) return true;
  const std::size_t index = std::stoul(group.substr(group.find('[') + 1));
  if (group.rfind("acChannel", 0) == 0)
    return index <
           blocks_named(record, offsetof(ravo36k_419_Data_t, channel_count), AC_CHANNEL_CAPACITY);
  return index < blocks_named(record, offsetof(ravo36k_419_Data_t, rc_count), RC_CHANNEL_CAPACITY);
}

}  // namespace

const std::vector<RecordField>& record_fields() {
  static const std::vector<RecordField> fields = build();
  return fields;
}

const RecordField* find_record_field(const std::string& name) {
  for (const RecordField& f : record_fields())
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<const RecordField*> shown_fields(const unsigned char* record, bool all) {
  std::vector<const RecordField*> out;
  for (const RecordField& f : record_fields())
    if (all || group_shown(f.group, record)) out.push_back(&f);
  return out;
}

std::size_t shown_elements(const RecordField& f, const unsigned char* record, bool all) {
  if (f.kind != FieldKind::bytes && f.kind != FieldKind::f32_list) return 1;
  if (all || f.count_offset == RecordField::NO_COUNT) return f.capacity();
  return std::min<std::size_t>(record[f.count_offset], f.capacity());
}

std::string float_text(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

std::string field_value_text(const RecordField& f, const unsigned char* record, bool all) {
  const unsigned char* p = record + f.offset;
  switch (f.kind) {
    case FieldKind::u32:
      return std::to_string(u32_at(p));
    case FieldKind::f32:
      return float_text(f32_at(p));
    case FieldKind::count:
      return std::to_string(p[0]);
    case FieldKind::byte:
      return hex_text::byte(p[0]) + "H";
    case FieldKind::time:
      return time_text(p);
    case FieldKind::bytes:
    case FieldKind::reserved: {
      const std::size_t n = f.kind == FieldKind::reserved ? f.size : shown_elements(f, record, all);
      std::string s;
      for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + hex_text::byte(p[i]);
      return s;
    }
    case FieldKind::f32_list: {
      const std::size_t n = shown_elements(f, record, all);
      std::string s;
      for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + float_text(f32_at(p + 4 * i));
      return s;
    }
  }
  return "";
}

Json::Value field_value_json(const RecordField& f, const unsigned char* record, bool all) {
  const unsigned char* p = record + f.offset;
  switch (f.kind) {
    case FieldKind::u32:
      return Json::Value(u32_at(p));
    case FieldKind::f32:
      return Json::Value(static_cast<double>(f32_at(p)));
    case FieldKind::count:
    case FieldKind::byte:
      return Json::Value(unsigned{p[0]});
    case FieldKind::time:
      return Json::Value(time_text(p));
    case FieldKind::bytes:
    case FieldKind::reserved: {
      const std::size_t n = f.kind == FieldKind::reserved ? f.size : shown_elements(f, record, all);
      Json::Value list(Json::arrayValue);
      for (std::size_t i = 0; i < n; ++i) list.append(unsigned{p[i]});
      return list;
    }
    case FieldKind::f32_list: {
      const std::size_t n = shown_elements(f, record, all);
      Json::Value list(Json::arrayValue);
      for (std::size_t i = 0; i < n; ++i) list.append(static_cast<double>(f32_at(p + 4 * i)));
      return list;
    }
  }
  return Json::Value();
}
