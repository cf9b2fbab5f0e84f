/*
 * Describes the record as a flat table of named fields, each with offset, size and kind, and reads
 * raw records through it. build() fills the table once, block by block, through Builder; the
 * lookups and shown_fields hand out pointers into it. Count bytes inside the record decide how
 * much is shown: BLOCK_LISTS ties counts to the repeated blocks, and a field's count_offset ties
 * one to a list. field_value_text and field_value_json then decode the same bytes by kind, one as
 * text and one as a JSON tree.
 */
#include "site/record_fields.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "protocol/record.h"
#include "site/hex_text.h"
#include "site/number_text.h"

namespace {

// Adds the fields of one block at `base`, named under `prefix`.
class Builder {
 public:
  // Holds a reference to the table under construction, so the vector must outlive the builder;
  // several builders may append to the same one in turn.
  Builder(std::vector<RecordField>& out, std::size_t base, std::string prefix, std::string group,
          std::string json_prefix)
      : out_(out),
        base_(base),
        prefix_(std::move(prefix)),
        group_(std::move(group)),
        json_prefix_(std::move(json_prefix)) {}
  // For blocks whose JSON names equal their field names. The prefix is passed twice, so it is
  // taken by reference and not moved.
  Builder(std::vector<RecordField>& out, std::size_t base, const std::string& prefix,
          std::string group)
      : Builder(out, base, prefix, std::move(group), prefix) {}

  // Offsets come in relative to the block and are stored relative to the record.
  void add(const char* name, std::size_t offset, std::size_t size, FieldKind kind,
           std::size_t count_offset = RecordField::NO_COUNT) {
    RecordField f;
    f.name = prefix_ + name;
    f.offset = base_ + offset;
    f.size = size;
    f.kind = kind;
    // NO_COUNT is a marker, not an offset: adding the base would turn it into a position that
    // later code would read as a count.
    f.count_offset = count_offset == RecordField::NO_COUNT ? count_offset : base_ + count_offset;
    f.group = group_;
    if (kind != FieldKind::reserved) f.json_name = json_prefix_ + name;
    out_.push_back(f);
  }

 private:
  std::vector<RecordField>& out_;
  std::size_t base_;
  std::string prefix_;
  std::string group_;
  std::string json_prefix_;
};

// Expands to two arguments of add(), offset and size. For an array member the size is that of the
// whole array in bytes.
#define RAVO_FIELD(type, member) offsetof(type, member), sizeof(type::member)

void ac_input(std::vector<RecordField>& out, int i) {
  using T = ac_channel_t;
  // The name doubles as the group, and group_shown() takes it apart again: the list name, a
  // bracket, the index. Changing its form here means changing it there.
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
  // No count goes with this array, so shown_elements() gives its full capacity.
  b.add("state", RAVO_FIELD(T, state), FieldKind::bytes);
  b.add("p41_43_count", RAVO_FIELD(T, p41_43_count), FieldKind::count);
  b.add("p41_43", RAVO_FIELD(T, p41_43), FieldKind::bytes, offsetof(T, p41_43_count));
  b.add("alarm", RAVO_FIELD(T, alarm), FieldKind::byte);
  b.add("p41_44_count", RAVO_FIELD(T, p41_44_count), FieldKind::count);
  b.add("p41_44", RAVO_FIELD(T, p41_44), FieldKind::bytes, offsetof(T, p41_44_count));
}

void dc_screen(std::vector<RecordField>& out, std::size_t base, const char* name) {
  using T = dc_screen_t;
  // The empty group means these fields are shown whatever the block counts say.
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

// The order of the calls is the order in which shown_fields() lists the fields, so a new member
// belongs at its place in the sequence.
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
    // The JSON has these members at the record's top.
    Builder ac(out, offsetof(R, ac), "ac.", "", "");
    // Found by name as "ac.airlock_count", while its JSON name is plain "airlock_count".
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

// Reads the low byte first, whatever the host's byte order: 01 02 00 00 gives 1 + 2 * 256 = 513.
// The casts come before the shifts because a byte of 80H or more shifted by 24 would not fit a
// signed int.
uint32_t u32_at(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

float f32_at(const unsigned char* p) {
  float v;
  // Copying avoids a misaligned or wrongly typed read. Unlike u32_at(), this takes the bytes in
  // the host's own order.
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string time_text(const unsigned char* t) {
  std::string s;
  append_time_text(s, t);
  return s;
}

// The names must match the part before the bracket in the group names, or group_shown() hides
// those blocks.
const RecordBlocks BLOCK_LISTS[] = {
    {"acChannel", offsetof(ravo36k_419_Data_t, channel_count), AC_CHANNEL_CAPACITY},
    {"rcChannel", offsetof(ravo36k_419_Data_t, rc_count), RC_CHANNEL_CAPACITY},
};

bool group_shown(const std::string& group, const unsigned char* record) {
  if (group.empty()) return true;
  const std::size_t bracket = group.find('[');
  const RecordBlocks* list = find_record_blocks(group.substr(0, bracket));
  // "rcChannel[3]" is shown once the count is 4 or more, as indices start at 0. stoul stops at the
  // closing bracket.
  return list && std::stoul(group.substr(bracket + 1)) < blocks_named(*list, record);
}

// Keeps the last two digits only, so callers pass values below 100.
void two_digits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

const std::vector<RecordField>& record_fields() {
  // Built on the first call and not changed afterwards, which keeps the pointers given out by the
  // functions below valid.
  static const std::vector<RecordField> fields = build();
  return fields;
}

const RecordField* find_record_field(const std::string& name) {
  for (const RecordField& f : record_fields())
    if (f.name == name) return &f;
  return nullptr;
}

const RecordBlocks* find_record_blocks(const std::string& name) {
  for (const RecordBlocks& list : BLOCK_LISTS)
    if (name == list.name) return &list;
  return nullptr;
}

std::size_t blocks_named(const RecordBlocks& list, const unsigned char* record) {
  // The count byte comes from the record and may exceed the capacity; the excess is ignored.
  return std::min<std::size_t>(record[list.count_offset], list.capacity);
}

void append_time_text(std::string& out, const unsigned char* t) {
  // The year has its high byte first, unlike the integers read by u32_at(): 07 E8 is 7 * 256 + 232
  // = 2024.
  const unsigned year = static_cast<unsigned>(t[0] << 8 | t[1]);
  if (year > 9999) {
    append_uint(out, year);
  } else {
    two_digits(out, year / 100);
    two_digits(out, year % 100);
  }
  // One separator goes before each of the five bytes after the year, so seven bytes are read in
  // all: 07 E8 03 05 0C 00 09 gives "2024-03-05 12:00:09".
  const char seps[] = "-- ::";
  for (int i = 0; i < 5; ++i) {
    out += seps[i];
    // An out-of-range byte is written in full, FFH as 255, where two_digits() would show a
    // plausible 55.
    if (t[2 + i] > 99)
      append_uint(out, t[2 + i]);
    else
      two_digits(out, t[2 + i]);
  }
}

std::vector<const RecordField*> shown_fields(const unsigned char* record, bool all) {
  std::vector<const RecordField*> out;
  for (const RecordField& f : record_fields())
    if (all || group_shown(f.group, record)) out.push_back(&f);
  return out;
}

std::size_t shown_elements(const RecordField& f, const unsigned char* record, bool all) {
  // Reserved fields also get 1 here, though they may span many bytes; the value functions use
  // their size instead.
  if (f.kind != FieldKind::bytes && f.kind != FieldKind::f32_list) return 1;
  // With `all`, elements beyond the record's own count are included.
  if (all || f.count_offset == RecordField::NO_COUNT) return f.capacity();
  return std::min<std::size_t>(record[f.count_offset], f.capacity());
}

std::string float_text(float v) {
  char buf[32];
  // Seven significant digits suit reading by eye, but they do not always give back the same float.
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
      // A reserved field is dumped whole, with or without `all`.
      const std::size_t n = f.kind == FieldKind::reserved ? f.size : shown_elements(f, record, all);
      std::string s;
      for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + hex_text::byte(p[i]);
      return s;
    }
    case FieldKind::f32_list: {
      const std::size_t n = shown_elements(f, record, all);
      std::string s;
      // Elements are four bytes apart; a count of zero leaves the text empty.
      for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + float_text(f32_at(p + 4 * i));
      return s;
    }
  }
  // Reached only by a kind that no case handles.
  return "";
}

Json::Value field_value_json(const RecordField& f, const unsigned char* record, bool all) {
  const unsigned char* p = record + f.offset;
  switch (f.kind) {
    case FieldKind::u32:
      return Json::Value(u32_at(p));
    case FieldKind::f32:
      // Widening a float to double is exact, so the JSON writer can recognise the value as a float
      // and write its short form.
      return Json::Value(static_cast<double>(f32_at(p)));
    case FieldKind::count:
    case FieldKind::byte:
      return Json::Value(unsigned{p[0]});
    case FieldKind::time:
      return Json::Value(time_text(p));
    case FieldKind::bytes:
    case FieldKind::reserved: {
      const std::size_t n = f.kind == FieldKind::reserved ? f.size : shown_elements(f, record, all);
      // Starting as an array makes an empty list come out as [] and not null.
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
