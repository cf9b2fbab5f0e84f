/*
 * Renders a record as readable text or as JSON. For JSON, a tree is built once from the field
 * table and then walked for each record: write_members handles objects and block lists,
 * write_value reads one field's bytes. Blocks after the first have no nodes of their own; they are
 * reached by shifting the base pointer by a stride. The text side reads the struct's members
 * directly.
 */
#include "site/record_view.h"

#include <json/reader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "site/number_text.h"
#include "site/record_fields.h"

namespace {

// Copies of packed members: a reference to one would be misaligned.
template <class T>
T value_of(const T v) {
  return v;
}

// The record JSON's shape, made once from the field table: objects with
// their members in byte order of their names (as every JSON object the tool
// writes), lists of blocks with the members of their first block.
struct JsonNode {
  std::string key;
  // A node with field set is a value, one with blocks set is a list, and one with neither is a
  // plain object.
  const RecordField* field = nullptr;  // a value, read from the record's bytes
  std::vector<JsonNode> members;       // an object, or each block of a list
  const RecordBlocks* blocks = nullptr;
  std::size_t stride = 0;  // bytes from one block to the next
};

// Finds the child or adds it. The reference holds only until the parent gains another member,
// since push_back may move them all; build_json_shape therefore only steps downwards and starts
// again from the root for each field.
JsonNode& member(JsonNode& parent, const std::string& key) {
  for (JsonNode& m : parent.members)
    if (m.key == key) return m;
  parent.members.push_back(JsonNode{key, nullptr, {}, nullptr, 0});
  return parent.members.back();
}

void sort_members(JsonNode& node) {
  std::sort(node.members.begin(), node.members.end(),
            [](const JsonNode& a, const JsonNode& b) { return a.key < b.key; });
  for (JsonNode& m : node.members) sort_members(m);
}

// "acChannel[1].a": the AC input list, its block 1, member "a". The members
// are taken from block 0; a later block only tells the stride.
JsonNode build_json_shape() {
  JsonNode root;
  for (const RecordField& f : record_fields()) {
    if (f.json_name.empty()) continue;
    JsonNode* node = &root;
    std::size_t from = 0;
    bool later_block = false;
    for (std::size_t dot; (dot = f.json_name.find('.', from)) != std::string::npos;
         from = dot + 1) {
      // Parts before a dot are objects or lists, and what follows the last dot names the value:
      // "acChannel[1].b" gives the key "acChannel", the index 1 and then the member "b".
      const std::string part = f.json_name.substr(from, dot - from);
      const std::size_t bracket = part.find('[');
      node = &member(*node, part.substr(0, bracket));
      if (bracket == std::string::npos) continue;
      node->blocks = find_record_blocks(node->key);
      // Without its block list a bracketed part would have no count to loop over, so a mismatch
      // between the two tables stops here.
      if (!node->blocks) throw std::logic_error("no block list " + node->key);
      const unsigned long index = std::stoul(part.substr(bracket + 1));
      // The table runs in offset order, so the first field met in block 1 is the counterpart of
      // the first in block 0. With offsets of, say, 100 and 116 the stride is 16; the zero test
      // keeps the later fields of block 1 from changing it.
      if (index == 1 && node->stride == 0)
        node->stride = f.offset - node->members.front().field->offset;
      later_block = later_block || index > 0;
    }
    if (!later_block) member(*node, f.json_name.substr(from)).field = &f;
  }
  // Sorting has to wait until the whole table is read, because the stride relies on
  // members.front() being the block's first field.
  sort_members(root);
  return root;
}

// Built on first use and then shared. Its values point into the vector record_fields() returns,
// which must stay unchanged for as long as the shape is used.
const JsonNode& json_shape() {
  static const JsonNode shape = build_json_shape();
  return shape;
}

// Copies the bytes because a float in the packed record need not be aligned.
float f32_at(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Elements of a list its count names, at most its capacity.
std::size_t listed(const RecordField& f, const unsigned char* at) {
  const std::size_t capacity = f.capacity();
  if (f.count_offset == RecordField::NO_COUNT) return capacity;
  // The count is read relative to `at`, so a shifted pointer finds the count of the same block. A
  // count of 200 in a list with room for 40 gives 40.
  return at[f.count_offset] < capacity ? at[f.count_offset] : capacity;
}

// `at` is the record shifted to the block being written: the table's offsets
// are those of block 0.
void write_value(JsonWriter& j, const RecordField& f, const unsigned char* at) {
  const unsigned char* p = at + f.offset;
  switch (f.kind) {
    case FieldKind::u32:
      // Each byte is widened before its shift, so a high byte of 80H or more cannot run into a
      // sign bit. Bytes 01 02 00 00 give 1 + 512 = 513.
      j.value(uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24);
      return;
    case FieldKind::f32:
      j.value(f32_at(p));
      return;
    case FieldKind::count:
    case FieldKind::byte:
      j.value(unsigned{p[0]});
      return;
    case FieldKind::time: {
      std::string time;
      append_time_text(time, p);
      j.value(time);
      return;
    }
    case FieldKind::bytes: {
      const std::size_t n = listed(f, at);
      j.begin_array();
      for (std::size_t i = 0; i < n; ++i) j.value(unsigned{p[i]});
      j.end_array();
      return;
    }
    case FieldKind::f32_list: {
      const std::size_t n = listed(f, at);
      j.begin_array();
      for (std::size_t i = 0; i < n; ++i) j.value(f32_at(p + 4 * i));
      j.end_array();
      return;
    }
    // Reserved fields have an empty json_name and so never enter the shape; the case completes the
    // switch.
    case FieldKind::reserved:
      return;
  }
}

// `record` stays at the start of the record, where blocks_named finds the list counts, while `at`
// moves with the block being written.
void write_members(JsonWriter& j, const JsonNode& node, const unsigned char* record,
                   const unsigned char* at) {
  j.begin_object();
  for (const JsonNode& m : node.members) {
    j.key(m.key);
    if (m.field) {
      write_value(j, *m.field, at);
    } else if (m.blocks) {
      j.begin_array();
      const std::size_t n = blocks_named(*m.blocks, record);
      // With a stride of 16, i = 2 shifts `at` by 32 bytes, so a field at offset 104 in block 0 is
      // read at 136.
      for (std::size_t i = 0; i < n; ++i) write_members(j, m, record, at + i * m.stride);
      j.end_array();
    } else {
      write_members(j, m, record, at);
    }
  }
  j.end_object();
}

void volts(std::string& out, const char* label, float v) {
  out += label;
  append_fixed(out, v, 1);
  out += " V";
}

void dc_line(std::string& out, int screen, const dc_screen_t& d) {
  out += "  DC screen ";
  append_uint(out, static_cast<uint64_t>(screen));
  out += "   ";
  append_fixed(out, value_of(d.voltage), 2);
  out += " V   ";
  append_fixed(out, value_of(d.current), 2);
  out += " A\n";
}

}  // namespace

bool record_from_bytes(const std::vector<unsigned char>& bytes, ravo36k_419_Data_t& out) {
  // Shorter and longer input are both refused, and out is then left untouched.
  if (bytes.size() != sizeof out) return false;
  std::memcpy(static_cast<void*>(&out), bytes.data(), sizeof out);
  return true;
}

void append_update_time(std::string& out, const ravo36k_419_Data_t& r) {
  append_time_text(out, r.update_time);
}

std::string update_time_text(const ravo36k_419_Data_t& r) {
  std::string s;
  append_update_time(s, r);
  return s;
}

void append_record_text(std::string& out, const ravo36k_419_Data_t& r, const RecordShown& shown) {
  if (shown.ac) {
    out += "  AC inputs: ";
    append_uint(out, r.channel_count);
    out += '\n';
    // The count printed above is the record's own, but the loop stops at the array's end: a count
    // of 5 prints as 5 and is followed by two inputs.
    const int inputs = std::min<int>(r.channel_count, AC_CHANNEL_CAPACITY);
    for (int i = 0; i < inputs; ++i) {
      const ac_channel_t& c = r.acChannel[i];
      out += "    input ";
      append_uint(out, static_cast<uint64_t>(i + 1));
      volts(out, "   A ", value_of(c.a));
      volts(out, "   B ", value_of(c.b));
      volts(out, "   C ", value_of(c.c));
      out += "   ";
      append_fixed(out, value_of(c.f), 2);
      out += " Hz\n";
    }
  }
  out += "  rectifiers: ";
  append_uint(out, r.rc_count);
  out += "   group value ";
  append_fixed(out, value_of(r.rc_value), 2);
  out += '\n';
  const int rectifiers = std::min<int>(r.rc_count, RC_CHANNEL_CAPACITY);
  for (int i = 0; i < rectifiers; ++i) {
    const rc_channel_t& c = r.rcChannel[i];
    out += "    rectifier ";
    append_uint(out, static_cast<uint64_t>(i + 1));
    out += "   ";
    append_fixed(out, value_of(c.value), 2);
    // The further values are printed only when their count equals the full list size; with another
    // count the line ends after the main value.
    if (c.p41_41_count == rc_channel_t::P41_41_SIZE()) {
      float further[rc_channel_t::P41_41_SIZE()];
      std::memcpy(further, &c.p41_41, sizeof further);
      out += "   (";
      for (unsigned k = 0; k < rc_channel_t::P41_41_SIZE(); ++k) {
        if (k) out += ' ';
        append_fixed(out, further[k], 2);
      }
      out += ')';
    }
    out += '\n';
  }
  if (shown.dc) {
    dc_line(out, 1, r.dc);
    // Tests the two readings only, unlike dc_screen_present, which looks at every byte of the
    // screen.
    if (value_of(r.dc2.voltage) != 0.0f || value_of(r.dc2.current) != 0.0f) dc_line(out, 2, r.dc2);
  }
}

void write_record_json(JsonWriter& j, const ravo36k_419_Data_t& r) {
  // The table's offsets count from the record's first byte, and the root lies in no block, so both
  // pointers start there.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  write_members(j, json_shape(), bytes, bytes);
}

Json::Value record_json(const ravo36k_419_Data_t& r) {
  std::string text;
  {
    JsonWriter j(text);
    write_record_json(j, r);
  }
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value v;
  std::string errors;
  // The tree is parsed from the streamed text, so both forms come from one writer and cannot drift
  // apart. A failure is a programming error, not bad input.
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
    throw std::logic_error("record JSON does not read back: " + errors);
  return v;
}
