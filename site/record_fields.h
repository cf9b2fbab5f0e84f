// Every field of the 1720-byte record with its offset, size and kind, as laid
// out in protocol/record.h: for printing a record field by field, as a table
// or as the record JSON, and for naming where a decoded answer field was
// stored. Values are read from the record's bytes, never through its packed
// members.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>
#include <vector>

enum class FieldKind {
  u32,       // little-endian
  f32,       // single precision, little-endian
  count,     // a list's count byte, decimal
  byte,      // a state or alarm byte, shown as hex
  bytes,     // a list of bytes
  f32_list,  // a list of floats
  time,      // year (high byte first), month, day, hour, minute, second
  reserved,  // unused bytes
};

struct RecordField {
  static constexpr std::size_t NO_COUNT = static_cast<std::size_t>(-1);

  std::string name;  // the member path, e.g. "rcChannel[3].p41_41"
  std::size_t offset = 0;
  std::size_t size = 0;  // bytes
  FieldKind kind = FieldKind::byte;
  std::size_t count_offset = NO_COUNT;  // lists: where their count byte is
  std::string group;                    // "acChannel[1]", "rcChannel[7]", or empty
  // Where the record JSON holds the value: the member path with the AC
  // switch-state block's members at the top ("p40_43" for "ac.p40_43");
  // empty for reserved bytes, which the JSON leaves out.
  std::string json_name;

  // Elements the field holds: floats of a float list, bytes otherwise.
  std::size_t capacity() const { return kind == FieldKind::f32_list ? size / 4 : size; }
};

// Every field in offset order; together they cover the record without a gap.
const std::vector<RecordField>& record_fields();
// The field of this name, or nullptr.
const RecordField* find_record_field(const std::string& name);

// A list of blocks (the AC inputs, the rectifiers): the byte that counts
// them and how many the record has room for.
struct RecordBlocks {
  const char* name;  // "acChannel", "rcChannel"
  std::size_t count_offset;
  std::size_t capacity;
};
// The list of this name, or nullptr.
const RecordBlocks* find_record_blocks(const std::string& name);
// Blocks of the list the record's count names, at most its capacity.
std::size_t blocks_named(const RecordBlocks& list, const unsigned char* record);

// The fields whose values the record's counts make meaningful: the AC inputs
// and rectifiers its counts name (at most their capacity), everything else.
// With `all`, every field.
std::vector<const RecordField*> shown_fields(const unsigned char* record, bool all);

// Elements of a list the record's count names, at most its capacity; with
// `all` the capacity. 1 for a field that is no list.
std::size_t shown_elements(const RecordField& f, const unsigned char* record, bool all);

// The value as text ("53.5", "5535", "01H", "00 01 00", "2026-12-18 10:01:08").
std::string field_value_text(const RecordField& f, const unsigned char* record, bool all = false);
// The value for JSON: a number, an array of numbers, or text for the time.
Json::Value field_value_json(const RecordField& f, const unsigned char* record, bool all = false);

// "YYYY-MM-DD HH:MM:SS" from a seven-byte time stamp: the year high byte
// first, then month, day, hour, minute, second; a byte above 99 keeps all its
// digits.
void append_time_text(std::string& out, const unsigned char* stamp);

// A float as the tool prints it: up to 7 significant digits.
std::string float_text(float v);
