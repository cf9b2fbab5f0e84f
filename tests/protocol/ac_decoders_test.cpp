/*
 * Feeds hand-written hex answers to parse40_41, parse40_43 and parse40_44 and checks the number
 * returned, the lines logged and the fields stored. The decoders store values as they walk an
 * answer from front to back, so a refused answer (-1) can leave its earlier values in the record.
 * The case tables start from a record filled with old markers, which tells an untouched field
 * apart from one written as zero. decode_ac_input is also called directly, with a block that has
 * room for further values.
 */
#include "protocol/ac_decoders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/ac_input_part.h"
#include "tests/protocol/decoder_test_util.h"

namespace {

using namespace decoder_test;

// 40H/41H, after DATAFLAG: two inputs, the second one not supplied.
const std::string ANALOG_EXAMPLE =
    "02"
    "00005C43 00005C43 00005C43 00004842 00"
    "20202020 20202020 20202020 20202020 00"
    "0000803F 0000803F 0000803F";

// Sixteen bytes: four floats without the count byte that follows them in an answer. The caller
// adds that byte and so decides how many further values are announced.
std::string input(float a, float b, float c, float f) {
  return f32_hex(a) + f32_hex(b) + f32_hex(c) + f32_hex(f);
}

const std::string CLOSING = f32_hex(1.0f) + f32_hex(2.0f) + f32_hex(3.0f);

TEST(Parse40_41, WorkedExample) {
  ravo36k_419_Data_t rec{};
  const Decoded out = run(protocol::parse40_41, rec, ANALOG_EXAMPLE);
  // The result is the number of bytes walked: 1 for the count, 2 * (16 + 1) for the inputs and 12
  // for the closing values, 47 in all.
  EXPECT_EQ(out.result, 47);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "parse40_41 channel_count is 2",
                           "a 0 0 5c 43",
                           "parse40_41 acChannel.a is 220",
                           "a 20 20 20 20",
                           "parse40_41 acChannel.a is 0",
                       }));
  EXPECT_EQ(rec.channel_count, 2);
  EXPECT_EQ(value(rec.acChannel[0].a), 220.0f);
  EXPECT_EQ(value(rec.acChannel[0].b), 220.0f);
  EXPECT_EQ(value(rec.acChannel[0].c), 220.0f);
  EXPECT_EQ(value(rec.acChannel[0].f), 50.0f);
  // Comparing bits asks for exactly +0.0, where a float comparison would also accept -0.0.
  for (const float v : {value(rec.acChannel[1].a), value(rec.acChannel[1].b),
                        value(rec.acChannel[1].c), value(rec.acChannel[1].f)})
    EXPECT_EQ(bits(v), 0u);
  EXPECT_EQ(rec.acChannel[0].p40_41_count, 0);
  EXPECT_EQ(rec.acChannel[1].p40_41_count, 0);
  EXPECT_EQ(value(rec.ac_a), 1.0f);
  EXPECT_EQ(value(rec.ac_b), 1.0f);
  EXPECT_EQ(value(rec.ac_c), 1.0f);
}

TEST(Parse40_41, OneByteShortKeepsWhatWasStoredBefore) {
  std::vector<uint8_t> bytes = hex_bytes(ANALOG_EXAMPLE);
  bytes.pop_back();
  ravo36k_419_Data_t rec = old_record();
  // With 46 of the 47 bytes the decoder fails at ac_c, after everything before it has been stored.
  // A caller can't take -1 to mean that the record is unchanged.
  EXPECT_EQ(quietly(protocol::parse40_41, rec, bytes), -1);
  EXPECT_EQ(value(rec.acChannel[0].a), 220.0f);
  EXPECT_EQ(value(rec.ac_b), 1.0f);
  EXPECT_EQ(bits(rec.ac_c), OLD);  // the value that did not fit
}

TEST(Parse40_41, Cases) {
  run_cases(protocol::parse40_41,
            {
                {"one input leaves the second block as it was",
                 "01" + input(220, 221, 222, 50) + "00" + CLOSING,
                 30,
                 {},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(rec.channel_count, 1);
                   EXPECT_EQ(value(rec.acChannel[0].c), 222.0f);
                   // Not cleared: after an answer with one input the second block still holds
                   // older values, so a reader has to look at channel_count.
                   EXPECT_EQ(bits(rec.acChannel[1].a), OLD);
                   EXPECT_EQ(rec.acChannel[1].p40_41_count, OLD_BYTE);
                   EXPECT_EQ(value(rec.ac_c), 3.0f);
                 }},
                {"further values of another count are logged and skipped",
                 "01" + input(220, 221, 222, 50) + "02" + f32_hex(7) + f32_hex(8) + CLOSING,
                 38,
                 {"parse40_41 channel_count is 1", "a 0 0 5c 43", "parse40_41 acChannel.a is 220",
                  "acChannel.p40_41_count 2"},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(value(rec.acChannel[0].f), 50.0f);
                   // The count is stored although the two values are not. Their 8 bytes are still
                   // walked, which is why ac_a below is 1 and not 7, and why the result is 1 + 16
                   // + 1 + 8 + 12 = 38.
                   EXPECT_EQ(rec.acChannel[0].p40_41_count, 2);
                   EXPECT_EQ(value(rec.ac_a), 1.0f);
                   EXPECT_EQ(value(rec.ac_b), 2.0f);
                   EXPECT_EQ(value(rec.ac_c), 3.0f);
                 }},
                {"inputs beyond the second are walked over and stored nowhere",
                 "03" + input(220, 220, 220, 50) + "00" + input(230, 230, 230, 60) + "00" +
                     input(240, 240, 240, 70) + "01" + f32_hex(9) + CLOSING,
                 68,
                 {"parse40_41 channel_count is 3", "a 0 0 5c 43", "parse40_41 acChannel.a is 220",
                  "a 0 0 66 43", "parse40_41 acChannel.a is 230"},
                 [](const ravo36k_419_Data_t& rec) {
                   // Holds the announced 3 although two inputs are stored, so it must not be used
                   // unchecked as a bound for acChannel.
                   EXPECT_EQ(rec.channel_count, 3);
                   EXPECT_EQ(value(rec.acChannel[1].f), 60.0f);
                   // Right only if the third input was passed as 16 + 1 + 4 = 21 bytes, its one
                   // further value included; otherwise part of it would land here.
                   EXPECT_EQ(value(rec.ac_a), 1.0f);
                   EXPECT_EQ(value(rec.ac_c), 3.0f);
                 }},
                {"no inputs: the closing values follow the count",
                 "00" + CLOSING,
                 13,
                 {"parse40_41 channel_count is 0"},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(rec.channel_count, 0);
                   EXPECT_EQ(bits(rec.acChannel[0].a), OLD);
                   EXPECT_EQ(value(rec.ac_b), 2.0f);
                 }},
                {"fillers: 0.0 for the input values, -0.1 for the closing values",
                 "01" + FILLER + "FFFFFFFF 00000000 20202021 00" + "01010101 00000000 2020201F",
                 30,
                 {"parse40_41 channel_count is 1", "a 20 20 20 20", "parse40_41 acChannel.a is 0"},
                 [](const ravo36k_419_Data_t& rec) {
                   // Four equal bytes count as a value not supplied: 20202020 and FFFFFFFF both
                   // become 0.0.
                   EXPECT_EQ(bits(rec.acChannel[0].a), 0u);
                   EXPECT_EQ(bits(rec.acChannel[0].b), 0u);
                   EXPECT_EQ(bits(rec.acChannel[0].c), 0u);
                   EXPECT_EQ(bits(rec.acChannel[0].f), 0x21202020u);  // not four equal bytes
                   // The closing values turn such a filler into -0.1. Four zero bytes are equal
                   // too, yet stay 0.0, as ac_b shows.
                   EXPECT_EQ(bits(rec.ac_a), MINUS_TENTH_BITS);
                   EXPECT_EQ(bits(rec.ac_b), 0u);
                   EXPECT_EQ(bits(rec.ac_c), 0x1F202020u);
                 }},
                {"an input part cut short",
                 "02" + input(220, 220, 220, 50) + "00" + input(230, 230, 230, 60),
                 -1,
                 {},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(rec.channel_count, 2);
                   EXPECT_EQ(value(rec.acChannel[0].a), 220.0f);
                   EXPECT_EQ(value(rec.acChannel[1].f), 60.0f);
                   // The answer ends just before this count byte; the four floats ahead of it were
                   // already stored.
                   EXPECT_EQ(rec.acChannel[1].p40_41_count, OLD_BYTE);
                 }},
            });
}

// A block with room for further values stores them with the -0.1 filler.
TEST(Parse40_41, InputWithRoomForFurtherValues) {
  using Roomy = tele_c_pmbuspower_ac_channel<2, 8>;
  struct Step {
    std::string hex;
    uint32_t first, second;
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {input(220, 220, 220, 50) + "02" + FILLER + f32_hex(1),
       MINUS_TENTH_BITS,
       bits(1.0f),
       {"a 0 0 5c 43", "parse40_41 acChannel.a is 220"}},
      {input(220, 220, 220, 50) + "01" + f32_hex(5),
       MINUS_TENTH_BITS,
       bits(1.0f),
       {"a 0 0 5c 43", "parse40_41 acChannel.a is 220", "acChannel.p40_41_count 1"}},
  };
  // Shared by both steps on purpose. Step one announces 2 values, as many as the block holds, and
  // stores -0.1 and 1.0. Step two announces 1, which is logged and skipped, so both earlier values
  // must still be there and the 5.0 must not appear.
  Roomy block{};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.hex);
    ExactBuffer buffer(hex_bytes(s.hex));
    ByteReader r(buffer.data.get(), buffer.len);
    std::ostringstream out;
    const bool walked = protocol::decode_ac_input(r, block, 0, out);
    EXPECT_EQ(lines_of(out.str()), s.lines);
    EXPECT_TRUE(walked);
    EXPECT_EQ(r.position(), buffer.len);
    EXPECT_EQ(bits(block.p40_41[0]), s.first);
    EXPECT_EQ(bits(block.p40_41[1]), s.second);
  }
}

TEST(Parse40_43, Cases) {
  auto states = [](uint8_t airlocks, uint8_t count, std::vector<uint8_t> list) {
    // Captures by copy, because the arguments are gone by the time run_cases calls the returned
    // check.
    return [=](const ravo36k_419_Data_t& rec) {
      EXPECT_EQ(rec.ac.airlock_count, airlocks);
      EXPECT_EQ(rec.ac.p40_43_count, count);
      EXPECT_EQ(std::vector<uint8_t>(rec.ac.p40_43, rec.ac.p40_43 + 3), list);
    };
  };
  // What p40_43 holds when no list was stored. A list of 3 is stored; for a count of 2 the result
  // is 2 + 2 = 4 whether or not the two bytes are there. A first count of 1 gives -1 before the
  // second count is read.
  const std::vector<uint8_t> kept(3, OLD_BYTE);
  run_cases(
      protocol::parse40_43,
      {
          {"three states", "00 03 0A0B0C", 5, {}, states(0, 3, {0x0A, 0x0B, 0x0C})},
          {"two states are skipped", "00 02 0102", 4, {}, states(0, 2, kept)},
          {"another count is not held against the length", "00 02", 4, {}, states(0, 2, kept)},
          {"no states", "00 00", 2, {}, states(0, 0, kept)},
          {"a first list refuses the answer", "01 00 03 0A0B0C", -1, {}, states(1, OLD_BYTE, kept)},
          {"three states cut short", "00 03 0A0B", -1, {}, states(0, 3, kept)},
          {"no state count", "00", -1, {}, states(0, OLD_BYTE, kept)},
      });
}

std::string alarm_part(const std::string& four, const std::string& q_list, int r,
                       const std::string& r_list) {
  // The first count comes from q_list itself, while r is given separately, so a test can announce
  // 8 bytes and supply 3. With an empty first list and 8 bytes in the last, a part takes 4 + 1 + 0
  // + 1 + 8 = 14 bytes.
  return four + hex_byte(static_cast<int>(hex_bytes(q_list).size())) + q_list + hex_byte(r) +
         r_list;
}

TEST(Parse40_44, Cases) {
  const std::string eight = "A1A2A3A4A5A6A7A8";
  const std::string part1 = alarm_part("11121314", "", 8, eight);
  const std::string part2 = alarm_part("21222324", "", 8, "B1B2B3B4B5B6B7B8");
  run_cases(protocol::parse40_44,
            {
                {"two full parts",
                 "02" + part1 + part2 + "313233",
                 32,
                 {"channel is 2"},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(rec.acChannel[0].a_alarm, 0x11);
                   EXPECT_EQ(rec.acChannel[0].f_alarm, 0x14);
                   EXPECT_EQ(rec.acChannel[0].p40_44_count, 8);
                   EXPECT_EQ(rec.acChannel[0].p40_44[7], 0xA8);
                   EXPECT_EQ(rec.acChannel[1].c_alarm, 0x23);
                   EXPECT_EQ(rec.acChannel[1].p40_44[0], 0xB1);
                   EXPECT_EQ(rec.ac_a_alarm, 0x31);
                   EXPECT_EQ(rec.ac_c_alarm, 0x33);
                 }},
                {"a count of one still reads two parts",
                 "01" + part1 + part2 + "313233",
                 32,
                 {"channel is 1"},
                 [](const ravo36k_419_Data_t& rec) {
                   // The announced count does not steer the walk: with 1 given, the second part is
                   // still read and stored, and the result stays 1 + 2 * 14 + 3 = 32.
                   EXPECT_EQ(rec.acChannel[1].a_alarm, 0x21);
                   EXPECT_EQ(rec.ac_b_alarm, 0x32);
                 }},
                {"the list without room is skipped",
                 "02" + alarm_part("11121314", "EEEE", 8, eight) + part2 + "313233",
                 34,
                 {},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(rec.acChannel[0].p40_44_count, 8);
                   EXPECT_EQ(rec.acChannel[0].p40_44[0], 0xA1);
                   EXPECT_EQ(rec.ac_a_alarm, 0x31);
                 }},
                {"a last list of another count is skipped and kept",
                 "02" + alarm_part("11121314", "", 5, "A1A2A3A4A5") + part2 + "313233",
                 29,
                 {},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(rec.acChannel[0].p40_44_count, 5);
                   // The list is stored for a count of 8 and skipped for 5, while the 5 itself is
                   // recorded. The bytes here can therefore be older than the count beside them.
                   EXPECT_EQ(rec.acChannel[0].p40_44[0], OLD_BYTE);
                   EXPECT_EQ(rec.acChannel[1].p40_44[0], 0xB1);
                 }},
                {"the last closing byte missing",
                 "02" + part1 + part2 + "3132",
                 -1,
                 {},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(rec.ac_b_alarm, 0x32);
                   EXPECT_EQ(rec.ac_c_alarm, OLD_BYTE);
                 }},
                {"the second part's list cut short",
                 "02" + part1 + alarm_part("21222324", "", 8, "B1B2B3"),
                 -1,
                 {},
                 [](const ravo36k_419_Data_t& rec) {
                   EXPECT_EQ(rec.acChannel[1].f_alarm, 0x24);
                   EXPECT_EQ(rec.acChannel[1].p40_44_count, 8);
                   // The list is taken whole or not at all: none of the three bytes present is
                   // stored, though the count of 8 already is.
                   EXPECT_EQ(rec.acChannel[1].p40_44[0], OLD_BYTE);
                   EXPECT_EQ(rec.ac_a_alarm, OLD_BYTE);
                 }},
            });
}

}  // namespace
