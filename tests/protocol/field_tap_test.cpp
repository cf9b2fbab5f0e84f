// What the tap hears is what the decoders did: the fields it is told of tile
// the INFO in order up to its end, every field it is told was stored holds
// the received bytes (or, where it says so, a substitute), and no record byte
// changes outside those fields. Listening changes nothing of the decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/answer_dispatch.h"
#include "tests/protocol/decoder_test_util.h"

namespace {

using namespace decoder_test;
using protocol::FieldFate;
using protocol::FieldSeen;
using R = ravo36k_419_Data_t;

struct Log : protocol::FieldTap {
  std::vector<FieldSeen> fields;
  void seen(const FieldSeen& f) override { fields.push_back(f); }
};

struct Answer {
  const char* name;
  uint8_t cid1, cid2;
  std::string info;
  int32_t dc_layout = poll::DC_LAYOUT_UNKNOWN;
  uint8_t rc_count = 0;
};

// Answers that reach stored, filler, surplus and unread fields of every kind.
std::vector<Answer> answers() {
  const std::string input = repeat("0000 5C43", 3) + "20202020 01 01010101";
  const std::string rectifier = "00004841 04 0000F041 20202020 00000000 0000A040";
  const std::string screen = repeat("00005642", 2) + "05" + repeat("0000A040", 5) + "02" +
                             repeat("0000F041", 2) + "02 20202020 00000000";
  return {
      {"40H/41H", 0x40, 0x41, "11 03" + repeat(input, 3) + "20202020 0000803F 0000803F EE"},
      {"40H/43H", 0x40, 0x43, "10 00 03 0A0B0C"},
      {"40H/43H other count", 0x40, 0x43, "10 00 02 0A0B 0C0D"},
      {"40H/44H", 0x40, 0x44, "01 02" + repeat("11121314 02 EEEE 03 A1A2A3", 2) + "313233"},
      {"41H/41H", 0x41, 0x41,
       "00 00005642 29" + repeat(rectifier, 40) + "00004841 02 " + repeat("0000F041", 2)},
      {"41H/43H", 0x41, 0x43, "00 29" + repeat("010203 01 04", 39) + "010203 02 0405 FF", 0, 41},
      {"41H/44H", 0x41, 0x44, "00 29" + repeat("81 04 01020304", 40), 0, 41},
      {"42H/41H two screens", 0x42, 0x41, "00 02" + screen + screen + "EE", poll::DC_LAYOUT_COUNT},
      {"42H/41H P beyond", 0x42, 0x41, "00" + repeat("00005642", 2) + "00 00 04 0000", -1},
      {"42H/44H two screens", 0x42, 0x44, "00 02 81 02 A1A2 01 C1 82 00 03 C1C2C3",
       poll::DC_LAYOUT_COUNT},
  };
}

TEST(FieldTap, ReportsWhatTheDecodersReadAndStored) {
  for (const Answer& a : answers()) {
    SCOPED_TRACE(a.name);
    const std::vector<uint8_t> info = hex_bytes(a.info);
    ExactBuffer buffer(info);
    const poll::Info in{buffer.data.get(), buffer.len};

    R plain = old_record();
    plain.rc_count = a.rc_count;
    std::ostringstream plain_lines;
    protocol::AnswerSettings plain_settings{a.dc_layout, 1};
    const protocol::AnswerRead unheard =
        protocol::read_answer(plain, a.cid1, a.cid2, in, plain_settings, {&plain_lines});

    R rec = old_record();
    rec.rc_count = a.rc_count;
    const R before = rec;
    std::ostringstream lines;
    Log log;
    protocol::AnswerSettings settings{a.dc_layout, 1};
    const protocol::AnswerRead read =
        protocol::read_answer(rec, a.cid1, a.cid2, in, settings, {&lines, &log});

    // Listening changes nothing.
    EXPECT_EQ(read.end, unheard.end);
    EXPECT_EQ(lines.str(), plain_lines.str());
    EXPECT_EQ(std::memcmp(&rec, &plain, sizeof rec), 0);

    const auto* record = reinterpret_cast<const unsigned char*>(&rec);
    std::vector<bool> claimed(sizeof rec, false);
    int end = 0;
    for (const FieldSeen& f : log.fields) {
      SCOPED_TRACE(f.offset);
      EXPECT_EQ(f.offset, end);  // in INFO order, nothing left out
      EXPECT_EQ(f.size, f.announced);
      end = f.offset + f.size;
      if (f.label.fate != FieldFate::stored) continue;
      const auto* at = static_cast<const unsigned char*>(f.label.dest);
      ASSERT_TRUE(at >= record && at + f.size <= record + sizeof rec);
      for (int k = 0; k < f.size; ++k) claimed[static_cast<std::size_t>(at - record) + k] = true;
      for (int k = 0; k < f.size; k += 4) {
        const bool substituted = f.size % 4 == 0 && (f.substituted >> (k / 4) & 1u) != 0;
        const int n = f.size % 4 == 0 ? 4 : f.size;
        if (substituted) {
          float v;
          std::memcpy(&v, at + k, 4);
          EXPECT_TRUE(v == 0.0f || v == -0.1f) << "substitute at " << f.offset + k;
        } else {
          EXPECT_EQ(std::memcmp(at + k, info.data() + f.offset + k, n), 0)
              << "byte " << k << " of the field at " << f.offset;
        }
      }
    }
    EXPECT_EQ(log.fields.back().offset + log.fields.back().size, buffer.len);
    const auto* old = reinterpret_cast<const unsigned char*>(&before);
    for (std::size_t i = 0; i < sizeof rec; ++i) {
      EXPECT_TRUE(record[i] == old[i] || claimed[i]) << "record byte " << i << " changed unclaimed";
    }
  }
}

// A field that does not fit is reported with what was left of it, and
// nothing after it.
TEST(FieldTap, ReportsTheFieldThatWasCutShortAndStops) {
  R rec{};
  struct Case {
    const char* name;
    uint8_t cid1, cid2;
    std::string info;
    int offset, size, announced;
    const void* dest;   // the field cut short, nullptr for DATAFLAG
    std::size_t heard;  // fields reported, the cut one included
  };
  const std::vector<Case> cases = {
      {"a rectifier's list", 0x41, 0x41, "00 00005642 02 00004841 04 0000F0", 11, 3, 16,
       &rec.rcChannel[0].p41_41, 6},
      // The decoder still runs on what follows DATAFLAG, but the tap hears no more.
      {"no DATAFLAG", 0x40, 0x41, "", 0, 0, 1, nullptr, 1},
      {"no DC screen count", 0x42, 0x44, "00", 1, 0, 1, &rec.dc.alarm, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> info = hex_bytes(c.info);
    ExactBuffer buffer(info);
    Log log;
    protocol::DiscardStream lines;
    protocol::AnswerSettings settings{poll::DC_LAYOUT_COUNT, 1};
    EXPECT_EQ(protocol::read_answer(rec, c.cid1, c.cid2, {buffer.data.get(), buffer.len}, settings,
                                    {&lines, &log})
                  .end,
              -1);
    ASSERT_EQ(log.fields.size(), c.heard);
    const FieldSeen& cut = log.fields.back();
    EXPECT_EQ(cut.label.fate, FieldFate::cut_short);
    EXPECT_EQ(cut.offset, c.offset);
    EXPECT_EQ(cut.size, c.size);
    EXPECT_EQ(cut.announced, c.announced);
    EXPECT_EQ(cut.label.dest, c.dest);
  }
}

}  // namespace
