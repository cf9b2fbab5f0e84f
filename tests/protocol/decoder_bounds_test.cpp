// What holds for every decoder whatever the answer says: no read past the
// bytes given, no write outside the decoder's own fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/protocol/decoder_test_util.h"

namespace {

using namespace decoder_test;
using R = ravo36k_419_Data_t;

// A byte range in the record with its end not included, so the offset of the next field can serve
// as the end.
struct Span {
  std::size_t begin, end;
};

// Runs from the first byte of one field to the last byte of another, with everything that lies
// between them. It relies on the order of declaration: moving a field in the record changes which
// bytes a decoder may write in these tests.
#define FIELDS(first, last) \
  Span { offsetof(R, first), offsetof(R, last) + sizeof(std::declval<R&>().last) }

// The same span of bytes in each of `count` blocks of a list.
std::vector<Span> in_blocks(std::size_t list, std::size_t stride, int count, std::size_t begin,
                            std::size_t end) {
  // Block i starts at list + stride * i; begin and end are offsets within one block.
  std::vector<Span> out;
  for (int i = 0; i < count; ++i)
    out.push_back({list + stride * i + begin, list + stride * i + end});
  return out;
}

std::vector<Span> ac_blocks(std::size_t begin, std::size_t end) {
  return in_blocks(offsetof(R, acChannel), sizeof(ac_channel_t), AC_CHANNEL_CAPACITY, begin, end);
}

std::vector<Span> rc_blocks(std::size_t begin, std::size_t end) {
  return in_blocks(offsetof(R, rcChannel), sizeof(rc_channel_t), RC_CHANNEL_CAPACITY, begin, end);
}

std::vector<Span> plus(std::vector<Span> spans, Span more) {
  spans.push_back(more);
  return spans;
}

// One complete answer, the decoder it belongs to and the bytes of the record which that decoder
// may change.
struct Answer {
  const char* name;
  Decoder decode;
  std::string hex;
  std::vector<Span> owned;
  uint8_t rc_count = 0;  // what the analog answer left for the state and alarm answers
};

// Whole answers that reach every field their decoder writes, surplus inputs
// and rectifiers included. The state and alarm answers say 41 rectifiers and
// carry the 40 parts that are walked.
std::vector<Answer> full_answers() {
  const std::string input = repeat("0000 5C43", 4) + "01 01010101";
  const std::string alarm_part = "11121314 02 EEEE 08 A1A2A3A4A5A6A7A8";
  const std::string rectifier = "00004841 04" + repeat("0000F041", 4);
  // The spans divide each block between decoders: in acChannel, parse40_41 has the bytes up to
  // a_alarm and parse40_44 the rest; in rcChannel, three decoders have the shares that begin at
  // value, state and alarm. Hex 29 is 41, one more than the 40 parts in the state and alarm
  // answers.
  return {
      {"40H/41H", protocol::parse40_41, "03" + repeat(input, 3) + repeat("0000803F", 3),
       plus(ac_blocks(offsetof(ac_channel_t, a), offsetof(ac_channel_t, a_alarm)),
            FIELDS(ac_a, channel_count))},
      {"40H/43H", protocol::parse40_43, "00 03 0A0B0C", {FIELDS(ac.airlock_count, ac.p40_43)}},
      {"40H/44H", protocol::parse40_44, "02" + repeat(alarm_part, 2) + "313233",
       plus(ac_blocks(offsetof(ac_channel_t, a_alarm), sizeof(ac_channel_t)),
            FIELDS(ac_a_alarm, ac_c_alarm))},
      {"41H/41H", protocol::parse41_41, "00 00005642 29" + repeat(rectifier, 41),
       plus(rc_blocks(offsetof(rc_channel_t, value), offsetof(rc_channel_t, state)),
            FIELDS(rc_value, rc_count))},
      {"41H/43H", protocol::parse41_43, "00 29" + repeat("010203 01 04", 40),
       rc_blocks(offsetof(rc_channel_t, state), offsetof(rc_channel_t, alarm)), 41},
      {"41H/44H", protocol::parse41_44, "00 29" + repeat("81 04 01020304", 40),
       rc_blocks(offsetof(rc_channel_t, alarm), sizeof(rc_channel_t)), 41},
      {"42H/41H",
       dc41,
       repeat("00005642", 2) + "04" + repeat("0000A040", 4) + "09" + repeat("0000F041", 9) + "03" +
           repeat("20202020", 3),
       {FIELDS(dc.voltage, dc.p)}},
      {"42H/44H",
       dc44,
       "81 46" + repeat("A5", 70) + "0F" + repeat("C3", 15),
       {FIELDS(dc.alarm, dc.alert_p)}},
  };
}

int answer_length(const Answer& a) { return static_cast<int>(hex_bytes(a.hex).size()); }

TEST(DecoderBounds, WholeAnswerIsWalkedAndEveryShorterPrefixRefused) {
  for (const Answer& a : full_answers()) {
    SCOPED_TRACE(a.name);
    const std::vector<uint8_t> bytes = hex_bytes(a.hex);
    // Tries each length from 0 to the full size, so a cut falls before and inside every multi-byte
    // value and list. Only the full length may be accepted.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      // A new record for each prefix, so that nothing stored from a shorter one carries over.
      R rec{};
      rec.rc_count = a.rc_count;
      const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
      const int expected = n == bytes.size() ? answer_length(a) : -1;
      EXPECT_EQ(quietly(a.decode, rec, prefix), expected) << n << " bytes";
    }
  }
}

TEST(DecoderBounds, NoByteOutsideTheDecodersOwnFieldsChanges) {
  for (const Answer& a : full_answers()) {
    SCOPED_TRACE(a.name);
    R rec = old_record();
    // Set before the snapshot, so that the test's own write is not counted as the decoder's.
    rec.rc_count = a.rc_count;
    R before;
    // Copies the raw bytes, because the comparison below looks at each byte of the record, padding
    // included.
    std::memcpy(static_cast<void*>(&before), &rec, sizeof rec);
    // The walk must have reached the end; after an early stop, unchanged bytes would prove little.
    ASSERT_EQ(quietly(a.decode, rec, hex_bytes(a.hex)), answer_length(a));
    std::vector<bool> owned(sizeof(R), false);
    for (const Span& s : a.owned)
      for (std::size_t i = s.begin; i < s.end; ++i) owned[i] = true;
    const auto* now = reinterpret_cast<const unsigned char*>(&rec);
    const auto* was = reinterpret_cast<const unsigned char*>(&before);
    // Guards against a pass by a decoder that writes nothing. One changed byte is enough, since a
    // stored value may happen to equal the old one.
    std::size_t changed_inside = 0;
    for (std::size_t i = 0; i < sizeof(R); ++i) {
      if (owned[i])
        changed_inside += now[i] != was[i];
      else
        EXPECT_EQ(now[i], was[i]) << "offset " << i;
    }
    EXPECT_GT(changed_inside, 0u);
  }
}

// Counts that announce more than the answer holds, each the largest a byte can say.
TEST(DecoderBounds, LyingCountsAreRefusedWithoutReadingPastTheAnswer) {
  struct Lie {
    const char* name;
    Decoder decode;
    std::string hex;
    uint8_t rc_count;
  };
  // Some rows need a count other than FF to reach the length check. parse40_43 checks the length
  // for a count of 3, and parse42_41 lets a P count above 3 use up the answer. Hex 28 is 40, the
  // rc_count set for the same rows.
  const std::vector<Lie> lies = {
      {"40H/41H inputs", protocol::parse40_41, "FF" + repeat("0000 5C43", 4) + "00", 0},
      {"40H/41H further values", protocol::parse40_41, "01" + repeat("0000 5C43", 4) + "FF 0000",
       0},
      {"40H/43H states", protocol::parse40_43, "00 03 01", 0},
      {"40H/44H unstored list", protocol::parse40_44, "02 11121314 FF 00", 0},
      {"40H/44H last list", protocol::parse40_44, "02 11121314 00 FF 01", 0},
      {"41H/41H rectifiers", protocol::parse41_41, "00 00005642 FF 00004841 00", 0},
      {"41H/41H further values", protocol::parse41_41, "00 00005642 01 00004841 FF 00", 0},
      {"41H/43H stored count", protocol::parse41_43, "00 28 010203 00", 40},
      {"41H/43H further states", protocol::parse41_43, "00 28 010203 FF 00", 40},
      {"41H/44H stored count", protocol::parse41_44, "00 28 81 00", 40},
      {"41H/44H further alarms", protocol::parse41_44, "00 28 81 FF 00", 40},
      {"42H/41H M list", dc41, repeat("00005642", 2) + "FF 00", 0},
      {"42H/41H N list", dc41, repeat("00005642", 2) + "00 FF 00", 0},
      {"42H/41H P list", dc41, repeat("00005642", 2) + "00 00 03 0000", 0},
      {"42H/44H M alarm list", dc44, "81 FF 00 00", 0},
      {"42H/44H P alarm list", dc44, "81 00 FF 01", 0},
  };
  for (const Lie& l : lies) {
    SCOPED_TRACE(l.name);
    R rec{};
    rec.rc_count = l.rc_count;
    EXPECT_EQ(quietly(l.decode, rec, hex_bytes(l.hex)), -1);
  }
}

TEST(DecoderBounds, NothingGivenMeansNothingReadOrStored) {
  const unsigned char byte = 0x02;
  // The byte exists but the length denies it, so a decoder that ignored the length would find a 02
  // to read. The null pointer with length 10 tests the pointer apart from the length.
  const std::vector<std::pair<const unsigned char*, int>> inputs = {
      {&byte, 0}, {&byte, -1}, {&byte, -100}, {nullptr, 0}, {nullptr, 10}};
  for (const Answer& a : full_answers()) {
    SCOPED_TRACE(a.name);
    for (const auto& in : inputs) {
      R rec = old_record();
      rec.rc_count = a.rc_count;
      R before;
      std::memcpy(static_cast<void*>(&before), &rec, sizeof rec);
      std::ostringstream out;
      const int result = a.decode(rec, in.first, in.second, {&out});
      const std::string printed = out.str();
      EXPECT_EQ(result, -1) << in.second;
      // Stricter than for an answer cut short, which may leave earlier values behind: here not one
      // byte of the record may change, and nothing may be logged.
      EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0) << in.second;
      EXPECT_EQ(printed, "");
    }
  }
}

}  // namespace
