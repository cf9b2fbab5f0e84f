// The record field table: it covers the record exactly, and what the tool
// shows follows the record's counts, never past a list's capacity.
#include "site/record_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "protocol/record.h"
#include "tools/record/record_command.h"

namespace {

std::string blank_record() { return std::string(RECORD_SIZE, '\0'); }

// Finds the place by the field's name, so callers need no offsets. n must not exceed the field's
// size, or the bytes after it are overwritten.
void put(std::string& rec, const std::string& name, const void* bytes, std::size_t n) {
  const RecordField* f = find_record_field(name);
  ASSERT_NE(f, nullptr) << name;
  std::memcpy(&rec[f->offset], bytes, n);
}

void put_u8(std::string& rec, const std::string& name, uint8_t v) { put(rec, name, &v, 1); }

// Points into rec, so it is good only while rec lives and keeps its size.
const unsigned char* bytes(const std::string& rec) {
  return reinterpret_cast<const unsigned char*>(rec.data());
}

TEST(RecordFields, CoverTheRecordFieldAfterFieldWithoutAGap) {
  std::size_t end = 0;
  std::set<std::string> names;
  for (const RecordField& f : record_fields()) {
    // Each field starts where the one before ended, which rules out gaps and overlaps at once; the
    // last must end at RECORD_SIZE.
    EXPECT_EQ(f.offset, end) << f.name;
    end = f.offset + f.size;
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
  }
  EXPECT_EQ(end, RECORD_SIZE);
  EXPECT_EQ(find_record_field("dc2.voltage")->offset, 1558u);
  // Element 39 of 32-byte elements from offset 101, then 28 bytes in: 101 + 1248 + 28 = 1377.
  EXPECT_EQ(find_record_field("rcChannel[39].p41_44")->offset, 101u + 32 * 39 + 28);
}

TEST(RecordFields, ShownFieldsFollowTheCountsUpToTheCapacity) {
  std::string rec = blank_record();
  put_u8(rec, "channel_count", 1);
  put_u8(rec, "rc_count", 200);  // more than the record holds
  put_u8(rec, "dc.m_count", 9);
  put_u8(rec, "acChannel[0].p40_44_count", 3);
  // false follows the record's counts: channel_count 1 shows acChannel[0] and hides acChannel[1].
  // true, further down, takes in every field whatever the counts say.
  const auto shown = shown_fields(bytes(rec), false);
  const auto has = [&](const std::string& name) {
    for (const RecordField* f : shown)
      if (f->name == name) return true;
    return false;
  };
  EXPECT_TRUE(has("acChannel[0].a"));
  EXPECT_FALSE(has("acChannel[1].a"));
  EXPECT_TRUE(has("rcChannel[39].value"));
  EXPECT_TRUE(has("dc2.voltage"));
  EXPECT_TRUE(has("reserved5"));
  EXPECT_EQ(shown_fields(bytes(rec), true).size(), record_fields().size());
  // m_count says 9, but the list holds 4.
  EXPECT_EQ(shown_elements(*find_record_field("dc.m"), bytes(rec), false), 4u);
  // The count of 3 cuts the 8 bytes to three, unless all are asked for.
  EXPECT_EQ(field_value_text(*find_record_field("acChannel[0].p40_44"), bytes(rec)), "00 00 00");
  EXPECT_EQ(field_value_text(*find_record_field("acChannel[0].p40_44"), bytes(rec), true),
            "00 00 00 00 00 00 00 00");
}

TEST(RecordFields, ValuesAsTextAndJson) {
  std::string rec = blank_record();
  const float voltage = 53.5f;
  put(rec, "dc.voltage", &voltage, 4);
  // The year takes two bytes, high one first: 0x07EA is 2026.
  const uint8_t stamp[7] = {0x07, 0xEA, 12, 18, 10, 1, 8};
  put(rec, "update_time", stamp, 7);
  const uint32_t id = 5535;
  put(rec, "data_id", &id, 4);
  put_u8(rec, "dc.alarm", 0x02);
  // -0.1f is not exactly -0.1; the text has to give the short form, not the digits of the float
  // widened to double.
  const float m[2] = {2.5f, -0.1f};
  // A blank record has the count at 0, so it must be set for the two values to show.
  put_u8(rec, "dc.m_count", 2);
  put(rec, "dc.m", m, sizeof m);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"dc.voltage", "53.5"},
               {"update_time", "2026-12-18 10:01:08"},
               {"data_id", "5535"},
               {"dc.alarm", "02H"},
               {"dc.m", "2.5 -0.1"}};
  for (const auto& c : cases)
    EXPECT_EQ(field_value_text(*find_record_field(c.name), bytes(rec)), c.text) << c.name;

  const Json::Value j = record_fields_json(rec, false);
  EXPECT_EQ(j["size"].asUInt(), RECORD_SIZE);
  for (const Json::Value& f : j["fields"]) {
    if (f["name"] == "dc.m") {
      EXPECT_EQ(f["value"].size(), 2u);
    } else if (f["name"] == "dc.voltage") {
      // 53.5 has an exact binary form, so comparing for equality holds.
      EXPECT_EQ(f["value"].asDouble(), 53.5);
    } else if (f["name"] == "update_time") {
      EXPECT_EQ(f["value"].asString(), "2026-12-18 10:01:08");
    }
  }
  // Offset, size, name and value, with the column widths checked too.
  EXPECT_NE(record_table(rec, false).find("  1385     4  dc.voltage                  53.5\n"),
            std::string::npos);
}

}  // namespace
