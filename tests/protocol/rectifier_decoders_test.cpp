/*
 * Runs the three rectifier decoders over answers written as hex and checks the returned length, or
 * -1 for an answer that ends too early, together with what reached the record. The analog decoder
 * stores the rectifier count, and the state and alarm decoders walk that stored count, so their
 * cases must set it before decoding. Most cases start from a record filled with OLD_BYTE, which
 * tells a field that was kept from one that was written. The last test runs two decoders in turn
 * on one record to check the count passed between them.
 */
#include "protocol/rectifier_decoders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/protocol/decoder_test_util.h"

namespace {

using namespace decoder_test;

// 41H/41H, whole INFO: one rectifier, its second further value not supplied.
const std::string ANALOG_EXAMPLE =
    "00 00005642 01"
    "00004841 04 0000F041 20202020 0000A040 0000803F";

// Builds one rectifier of the analog answer: value, count byte, further values. The count is not
// derived from `further`, so a case can announce more than it supplies. rectifier(10, 0) gives
// 00002041 00, five bytes.
std::string rectifier(float value, int count, const std::string& further = "") {
  return f32_hex(value) + hex_byte(count) + further;
}

// Four consecutive values, 16 bytes: four_values(9) holds 9, 10, 11 and 12.
std::string four_values(float base) {
  return f32_hex(base) + f32_hex(base + 1) + f32_hex(base + 2) + f32_hex(base + 3);
}

TEST(Parse41_41, WorkedExample) {
  ravo36k_419_Data_t rec{};
  const Decoded out = run(protocol::parse41_41, rec, ANALOG_EXAMPLE);
  // 1 DATAFLAG + 4 for the common value + 1 count + 4 for the rectifier's value + 1 further count
  // + 16 = 27 bytes.
  EXPECT_EQ(out.result, 27);
  EXPECT_EQ(out.lines, std::vector<std::string>{"parse 41_41 channel is 1"});
  EXPECT_EQ(value(rec.rc_value), 53.5f);
  EXPECT_EQ(rec.rc_count, 1);
  EXPECT_EQ(value(rec.rcChannel[0].value), 12.5f);
  EXPECT_EQ(rec.rcChannel[0].p41_41_count, 4);
  EXPECT_EQ(value(rec.rcChannel[0].p41_41[0]), 30.0f);
  // The filler 20202020 is stored as 0.0; comparing bits also rules out -0.0.
  EXPECT_EQ(bits(rec.rcChannel[0].p41_41[1]), 0u);
  EXPECT_EQ(value(rec.rcChannel[0].p41_41[2]), 5.0f);
  EXPECT_EQ(value(rec.rcChannel[0].p41_41[3]), 1.0f);
}

TEST(Parse41_41, Cases) {
  std::string forty_one;
  for (int k = 0; k < 41; ++k) forty_one += rectifier(static_cast<float>(k), 0);
  run_cases(
      protocol::parse41_41,
      {
          {"three rectifiers with four further values each",
           "00" + f32_hex(53.5f) + "03" + rectifier(10, 4, four_values(1)) +
               rectifier(11, 4, four_values(5)) + rectifier(12, 4, four_values(9)),
           69,
           {"parse 41_41 channel is 3"},
           [](const ravo36k_419_Data_t& rec) {
             // 69 = 6 bytes of head + 3 * 21. The third rectifier's own value and its last further
             // value are both 12, and the fourth slot stays as it was.
             EXPECT_EQ(rec.rc_count, 3);
             EXPECT_EQ(value(rec.rcChannel[2].value), 12.0f);
             EXPECT_EQ(value(rec.rcChannel[2].p41_41[3]), 12.0f);
             EXPECT_EQ(bits(rec.rcChannel[3].value), OLD);
           }},
          {"no rectifiers",
           "00" + f32_hex(53.5f) + "00",
           6,
           {"parse 41_41 channel is 0"},
           [](const ravo36k_419_Data_t& rec) {
             EXPECT_EQ(rec.rc_count, 0);
             EXPECT_EQ(bits(rec.rcChannel[0].value), OLD);
           }},
          {"further values of another count are skipped and kept",
           "00" + f32_hex(53.5f) + "02" + rectifier(10, 2, f32_hex(7) + f32_hex(8)) +
               rectifier(11, 4, four_values(1)),
           40,
           {},
           [](const ravo36k_419_Data_t& rec) {
             // The count 2 is stored although its values are not. The decoder still steps over
             // those 8 bytes, or the second rectifier would be read from the wrong place: 6 + 13 +
             // 21 = 40.
             EXPECT_EQ(rec.rcChannel[0].p41_41_count, 2);
             EXPECT_EQ(bits(rec.rcChannel[0].p41_41[0]), OLD);
             EXPECT_EQ(value(rec.rcChannel[1].value), 11.0f);
             EXPECT_EQ(value(rec.rcChannel[1].p41_41[0]), 1.0f);
           }},
          {"fillers: 0.0 for four equal further bytes, none for the other values",
           "00" + FILLER + "01" + FILLER + "04" + "FFFFFFFF 00000000 20202021 01010101",
           27,
           {},
           [](const ravo36k_419_Data_t& rec) {
             // The common value and the rectifier's own value keep the filler bits as received;
             // only further values are replaced.
             EXPECT_EQ(bits(rec.rc_value), FILLER_BITS);
             EXPECT_EQ(bits(rec.rcChannel[0].value), FILLER_BITS);
             EXPECT_EQ(bits(rec.rcChannel[0].p41_41[0]), 0u);
             EXPECT_EQ(bits(rec.rcChannel[0].p41_41[1]), 0u);
             // The bytes 20 20 20 21 are not all equal, so they are stored unchanged, least
             // significant byte first.
             EXPECT_EQ(bits(rec.rcChannel[0].p41_41[2]), 0x21202020u);
             EXPECT_EQ(bits(rec.rcChannel[0].p41_41[3]), 0u);
           }},
          {"rectifiers beyond the fortieth are walked over and stored nowhere",
           "00" + f32_hex(53.5f) + "29" + forty_one,
           6 + 41 * 5,
           {"parse 41_41 channel is 41"},
           [](const ravo36k_419_Data_t& rec) {
             // The count stays 41 although only forty rectifiers are stored, so whoever reads
             // rc_count must limit it before indexing rcChannel. The result, 6 + 41 * 5 = 211,
             // shows that the last one was still walked over.
             EXPECT_EQ(rec.rc_count, 41);
             EXPECT_EQ(value(rec.rcChannel[39].value), 39.0f);
             EXPECT_EQ(rec.rcChannel[39].p41_41_count, 0);
           }},
          {"a rectifier missing",
           "00" + f32_hex(53.5f) + "02" + rectifier(10, 0),
           -1,
           {},
           [](const ravo36k_419_Data_t& rec) {
             // A failed decode is not rolled back: the count and the first rectifier stay in the
             // record although the result is -1.
             EXPECT_EQ(rec.rc_count, 2);
             EXPECT_EQ(value(rec.rcChannel[0].value), 10.0f);
             EXPECT_EQ(bits(rec.rcChannel[1].value), OLD);
           }},
          {"further values cut short",
           "00" + f32_hex(53.5f) + "01" + rectifier(10, 4, f32_hex(1) + f32_hex(2) + f32_hex(3)),
           -1,
           {},
           [](const ravo36k_419_Data_t& rec) {
             // The count is stored before the values are found to be short. Of the 12 bytes that
             // did arrive, none is stored.
             EXPECT_EQ(rec.rcChannel[0].p41_41_count, 4);
             EXPECT_EQ(bits(rec.rcChannel[0].p41_41[0]), OLD);
           }},
      });
}

// The state and alarm answers walk the count that the analog answer stored.
struct PartsCase {
  // Like Case, but with the stored count that the decoder is to walk, and without expected lines.
  const char* name;
  uint8_t rc_count;
  std::string hex;
  int result;
  Check check;
};

void run_parts(const Decoder& decode, const std::vector<PartsCase>& cases) {
  for (const PartsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ravo36k_419_Data_t rec = old_record();
    // Must follow old_record(), which would otherwise leave 5AH, that is 90, as the count to walk.
    rec.rc_count = c.rc_count;
    EXPECT_EQ(run(decode, rec, c.hex).result, c.result);
    c.check(rec);
  }
}

// A part here is three states, a count byte and the further states, which are stored only when
// that count is 1.
TEST(Parse41_43, Cases) {
  std::string forty;
  // Four bytes a part: k as the first state, two zero states and no further ones. The first state
  // thus tells which part landed in which slot.
  for (int k = 0; k < 40; ++k) forty += hex_byte(k) + "0000 00";
  run_parts(
      protocol::parse41_43,
      {
          {"the stored count wins over the answer's own", 3,
           "00 05" + repeat("010203 01 04", 3) + "0506070809", 17,
           [](const ravo36k_419_Data_t& rec) {
             // Three parts of 5 bytes after the 2 of the head make 17. The answer's own count of 5
             // is not followed, and the last five bytes stay unread.
             EXPECT_EQ(rec.rcChannel[2].state[2], 0x03);
             EXPECT_EQ(rec.rcChannel[2].p41_43[0], 0x04);
             EXPECT_EQ(rec.rcChannel[3].state[0], OLD_BYTE);
           }},
          {"further states of another count are skipped and kept", 2,
           "00 02 010203 02 0405 111213 01 14", 13,
           [](const ravo36k_419_Data_t& rec) {
             // The two further states 04 05 are stepped over, giving 2 + 6 + 5 = 13, and the next
             // part is read from its proper start.
             EXPECT_EQ(rec.rcChannel[0].state[0], 0x01);
             EXPECT_EQ(rec.rcChannel[0].p41_43_count, 2);
             EXPECT_EQ(rec.rcChannel[0].p41_43[0], OLD_BYTE);
             EXPECT_EQ(rec.rcChannel[1].p41_43[0], 0x14);
           }},
          {"no rectifiers", 0, "00 00", 2,
           [](const ravo36k_419_Data_t& rec) { EXPECT_EQ(rec.rcChannel[0].state[0], OLD_BYTE); }},
          {"fewer parts than rectifiers", 3, "00 03 010203 01 04 111213 00", -1,
           [](const ravo36k_419_Data_t& rec) {
             EXPECT_EQ(rec.rcChannel[1].state[2], 0x13);
             EXPECT_EQ(rec.rcChannel[1].p41_43_count, 0);
             EXPECT_EQ(rec.rcChannel[2].state[0], OLD_BYTE);
           }},
          {"a count from a cache image beyond 40 walks 40 parts", 200, "00 28" + forty, 2 + 40 * 4,
           [](const ravo36k_419_Data_t& rec) {
             // The walk is limited to 40 parts, 2 + 40 * 4 = 162 bytes, but the stored count
             // itself is not corrected.
             EXPECT_EQ(rec.rc_count, 200);
             EXPECT_EQ(rec.rcChannel[39].state[0], 39);
           }},
          {"no count byte", 0, "00", -1, [](const ravo36k_419_Data_t&) {}},
      });
}

// A part here is one alarm byte, a count byte and the further alarms, which are stored only when
// that count is 4.
TEST(Parse41_44, Cases) {
  run_parts(
      protocol::parse41_44,
      {
          {"two rectifiers with four further alarms", 2, "00 02 81 04 01020304 82 04 11121314", 14,
           [](const ravo36k_419_Data_t& rec) {
             EXPECT_EQ(rec.rcChannel[0].alarm, 0x81);
             EXPECT_EQ(rec.rcChannel[0].p41_44_count, 4);
             EXPECT_EQ(rec.rcChannel[0].p41_44[3], 0x04);
             EXPECT_EQ(rec.rcChannel[1].p41_44[0], 0x11);
           }},
          {"further alarms of another count are skipped and kept", 2,
           "00 02 81 03 010203 82 04 11121314", 13,
           [](const ravo36k_419_Data_t& rec) {
             EXPECT_EQ(rec.rcChannel[0].p41_44_count, 3);
             EXPECT_EQ(rec.rcChannel[0].p41_44[0], OLD_BYTE);
             EXPECT_EQ(rec.rcChannel[1].alarm, 0x82);
           }},
          {"no rectifiers", 0, "00 00", 2,
           [](const ravo36k_419_Data_t& rec) { EXPECT_EQ(rec.rcChannel[0].alarm, OLD_BYTE); }},
          {"further alarms cut short", 1, "00 01 81 04 010203", -1,
           [](const ravo36k_419_Data_t& rec) {
             // The alarm and the count were stored before the shortage was found; the three
             // further alarms that did arrive were not.
             EXPECT_EQ(rec.rcChannel[0].alarm, 0x81);
             EXPECT_EQ(rec.rcChannel[0].p41_44_count, 4);
             EXPECT_EQ(rec.rcChannel[0].p41_44[0], OLD_BYTE);
           }},
      });
}

// The analog answer stores 2, so the state answer is read for two parts, 2 + 2 * 4 = 10 bytes,
// although it announces 5 and carries three.
TEST(RectifierAnswers, StateAnswerWalksTheCountOfTheAnalogAnswer) {
  ravo36k_419_Data_t rec{};
  ASSERT_EQ(run(protocol::parse41_41, rec,
                "00" + f32_hex(53.5f) + "02" + rectifier(10, 0) + rectifier(11, 0))
                .result,
            16);
  const std::string states = "00 05 010203 00 111213 00 212223 00";
  EXPECT_EQ(run(protocol::parse41_43, rec, states).result, 10);
  EXPECT_EQ(rec.rcChannel[1].state[0], 0x11);
  // This record started as zeros, so 0 means that the third part, 21 22 23, was not stored.
  EXPECT_EQ(rec.rcChannel[2].state[0], 0);
}

}  // namespace
