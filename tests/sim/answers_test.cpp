// Every answer of a small system, byte by byte, against INFO written out by
// hand from the answer layouts.
#include <gtest/gtest.h>

#include "tests/sim/sim_helpers.h"

using namespace simtest;

namespace {

// Floats: 220 = 00 00 5C 43, 1 = 00 00 80 3F, 50 = 00 00 48 42, 2 = 00 00 00 40,
// 53.5 = 00 00 56 42, 12.5 = 00 00 48 41, 30 = 00 00 F0 41, 5 = 00 00 A0 40.
const char* const SMALL = R"({
  "ac": {
    "inputs": [{"a": 220, "b": null, "c": 1, "f": 50, "p40_41": [1],
                "a_alarm": 1, "b_alarm": 2, "c_alarm": 3, "f_alarm": 4,
                "switch_alarms": [5], "p40_44": [6, 7]}],
    "ac_a": 1, "ac_b": null, "ac_c": 2, "p40_43": [1, 2, 3],
    "ac_a_alarm": 8, "ac_b_alarm": 9, "ac_c_alarm": 10
  },
  "rectifiers": {
    "rc_value": 53.5,
    "modules": [
      {"value": 12.5, "p41_41": [30], "state": [0, 1, 2], "p41_43": [9], "alarm": 3},
      {"value": null, "state": [1, 1, 1], "p41_44": [4, 5]}
    ]
  },
  "dc": {"screens": [{"voltage": 53.5, "current": 12.5, "m": [5], "p": [null],
                      "alarm": 1, "alert_m": [2, 3]}]}
})";

// One command and the answer it must get. Both INFO columns are hex text; spaces in the expected
// one only group the fields, and an empty one means an answer without INFO.
struct Case {
  uint8_t cid1, cid2;
  const char* command_info;
  uint8_t rtn;
  const char* info;
};

// A list goes out as a count and then its entries, and a list left out as a count of 00. So
// 41H/41H reads: DATAFLAG 00, rc_value 53.5, 02 modules, then 12.5 with 01 extra value 30, then
// 20202020 for the null value with 00 extras. Among the controls, a byte too few gives RTN 05,
// while a full-length command with an unacceptable value gives 06: 07E80D... differs from the
// accepted command only in its third byte, 0D for 05.
const Case CASES[] = {
    {0x40, 0x41, "01", 0x00,
     "00 01 00005C43 20202020 0000803F 00004842 01 0000803F 0000803F 20202020 00000040"},
    {0x40, 0x43, "01", 0x00, "00 00 03 010203"},
    {0x40, 0x44, "01", 0x00, "00 01 01020304 01 05 02 0607 08090A"},
    {0x41, 0x41, "", 0x00, "00 00005642 02 00004841 01 0000F041 20202020 00"},
    {0x41, 0x43, "", 0x00, "00 02 000102 01 09 010101 00"},
    {0x41, 0x44, "", 0x00, "00 02 03 00 00 02 0405"},
    {0x42, 0x41, "", 0x00, "00 01 00005642 00004841 01 0000A040 00 01 20202020"},
    {0x42, 0x41, "01", 0x00, "00 01 00005642 00004841 01 0000A040 00 01 20202020"},
    {0x42, 0x44, "", 0x00, "00 01 01 02 0203 00"},
    // Controls answer without INFO.
    {0x41, 0x4E, "07E8051E0C1E00", 0x00, ""},
    {0x41, 0x4E, "07E8051E0C1E", 0x05, ""},
    {0x41, 0x4E, "07E80D1E0C1E00", 0x06, ""},
    {0x42, 0x48, "DC00005642", 0x00, ""},
    {0x42, 0x48, "DC000056", 0x05, ""},
    {0x42, 0x48, "DC0000C07F", 0x06, ""},  // NaN
    {0x41, 0x45, "E602", 0x00, ""},
    {0x41, 0x45, "E6", 0x05, ""},
    // Protocol version and device address: the header says it all.
    {0x40, 0x4F, "", 0x00, ""},
    {0x41, 0x50, "", 0x00, ""},
    {0x42, 0x4F, "01", 0x05, ""},
    // What the system does not know.
    {0x41, 0x47, "", 0x04, ""},
    {0x42, 0x43, "", 0x04, ""},
    {0x43, 0x41, "", 0x04, ""},
    {0x40, 0x41, "0102", 0x05, ""},
};

}  // namespace

// All rows run against one simulator, so they share its state. SMALL has no timeline, hence
// nothing changes between commands and DATAFLAG stays 00 in every INFO; adding a timeline to SMALL
// would upset the expected bytes.
TEST(SimAnswers, EachCommandOfASmallSystem) {
  sim::Simulator s = simulator(SMALL);
  for (const Case& c : CASES) {
    SCOPED_TRACE(hex({c.cid1, c.cid2}) + " " + c.command_info);
    const Answer a = ask(s, c.cid1, c.cid2, c.command_info);
    // Leaves the whole test, not just this row: without a good verdict the fields below mean
    // nothing.
    ASSERT_EQ(a.verdict, frame::Verdict::ok);
    // SMALL sets neither version nor address, so these two are the defaults.
    EXPECT_EQ(a.ver, 0x20);
    EXPECT_EQ(a.adr, 1);
    // The answer repeats the CID1 asked for, even 43H, which the system refuses.
    EXPECT_EQ(a.cid1, c.cid1);
    EXPECT_EQ(a.rtn, c.rtn);
    EXPECT_EQ(hex(a.info), hex_of(c.info));
  }
}

TEST(SimAnswers, DcWithoutCountByteAndMissingGroups) {
  // With count_byte false the number of screens is not sent, so the first screen follows DATAFLAG
  // directly.
  sim::Simulator dc = simulator(R"({"dc": {"count_byte": false, "screens": [
      {"voltage": 53.5, "current": 12.5, "alarm": 1, "alert_m": [2, 3]}]}})");
  EXPECT_EQ(hex(ask(dc, 0x42, 0x41).info), hex_of("00 00005642 00004841 00 00 00"));
  // The 01 here is the screen's alarm, not a count; the same screen in SMALL gives 00 01 01 02
  // ..., with the count in front.
  EXPECT_EQ(hex(ask(dc, 0x42, 0x44).info), hex_of("00 01 02 0203 00"));
  // A group missing from the model is refused with 04, for queries and controls alike.
  EXPECT_EQ(ask(dc, 0x40, 0x41, "01").rtn, 0x04);
  EXPECT_EQ(ask(dc, 0x41, 0x41).rtn, 0x04);
  EXPECT_EQ(ask(dc, 0x41, 0x4E, "07E8051E0C1E00").rtn, 0x04);
}

TEST(SimAnswers, WholeFrameOfAnErrorAnswer) {
  sim::Simulator s = simulator(SMALL);
  // After the tilde: VER 20, ADR 01, CID1 40, RTN 04, LENGTH 0000, CHKSUM FDB5. The twelve
  // characters before CHKSUM add up to 24BH, and 10000H - 24BH = FDB5H.
  EXPECT_EQ(joined(s.feed(command(0x40, 0x45, "01"))), "~200140040000FDB5\r");
}

TEST(SimAnswers, AddressAndVersionComeFromTheModel) {
  sim::Simulator s = simulator(R"({"address": 7, "version": 33, "rectifiers": {}})");
  // Without an address the helper asks address 1, so a system at 7 stays silent and merely counts
  // the command under other_address.
  EXPECT_TRUE(s.feed(command(0x41, 0x41)).empty());
  const std::vector<Answer> a = answers_in(joined(s.feed(command(0x41, 0x41, "", 7))));
  ASSERT_EQ(a.size(), 1U);
  EXPECT_EQ(a[0].ver, 0x21);
  EXPECT_EQ(a[0].adr, 7);
  // An rc_value left out is sent as 0.0; it takes an explicit null, as in FillerAsRawSpaces, to
  // get filler bytes.
  EXPECT_EQ(hex(a[0].info), hex_of("00 00000000 00"));
  EXPECT_EQ(s.stats().other_address, 1U);
  // Asked for its version and address with another VER, it still answers
  // with its own.
  for (uint8_t cid2 : {0x4F, 0x50}) {
    const std::vector<Answer> id = answers_in(joined(s.feed(command(0x41, cid2, "", 7))));
    ASSERT_EQ(id.size(), 1U);
    EXPECT_EQ(id[0].ver, 0x21);
    EXPECT_EQ(id[0].adr, 7);
    EXPECT_EQ(id[0].rtn, 0x00);
    EXPECT_TRUE(id[0].info.empty());
  }
}

// A system with no groups at all that checks the VER: it refuses commands in
// another VER, but never "get protocol version".
TEST(SimAnswers, IdentityInAnyVersion) {
  struct Case {
    bool check_version;
    uint8_t ver, cid1, cid2;
    uint8_t rtn;
  };
  // The version is checked before the group: 41H/41H in VER 20H gets 01, and in the right VER 21H
  // gets 04 because there is no such group. Command 4FH passes the version check, 50H does not.
  // Both work for 40H and 41H without those groups in the model, but the unknown CID1 43H is
  // refused even for 4FH.
  const Case cases[] = {
      {false, 0x20, 0x40, 0x50, 0x00}, {true, 0x20, 0x40, 0x4F, 0x00},
      {true, 0x20, 0x41, 0x50, 0x01},  {true, 0x21, 0x41, 0x50, 0x00},
      {true, 0x20, 0x41, 0x41, 0x01},  {true, 0x21, 0x41, 0x41, 0x04},
      {false, 0x21, 0x43, 0x4F, 0x04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex({c.ver, c.cid1, c.cid2}) + (c.check_version ? " checked" : ""));
    sim::Simulator s = simulator(std::string(R"({"address": 7, "version": 33, "check_version": )") +
                                 (c.check_version ? "true}" : "false}"));
    // Encoded directly because the VER differs from row to row. The address must match the model's
    // 7, or no answer would come.
    const std::vector<Answer> a =
        answers_in(joined(s.feed(frame::encode(c.ver, 7, c.cid1, c.cid2, nullptr, 0))));
    ASSERT_EQ(a.size(), 1U);
    ASSERT_EQ(a[0].verdict, frame::Verdict::ok);
    EXPECT_EQ(a[0].ver, 0x21);
    EXPECT_EQ(a[0].adr, 7);
    EXPECT_EQ(a[0].cid1, c.cid1);
    EXPECT_EQ(a[0].rtn, c.rtn);
    EXPECT_TRUE(a[0].info.empty());
  }
}

// Raw spaces stand for the bytes not supplied, and the checksum counts them.
TEST(SimAnswers, FillerAsRawSpaces) {
  sim::Simulator s = simulator(R"({"filler": "spaces", "rectifiers": {"rc_value": null,
      "modules": [{"value": 32.0}]}})");
  // INFO starts at character 13: the tilde, eight characters of VER, ADR, CID1 and RTN, and four
  // of LENGTH. The 18 characters compared are DATAFLAG, eight spaces for the four missing bytes,
  // the count 01 and the first three bytes of 32.0.
  const std::string text = joined(s.feed(command(0x41, 0x41)));
  // 32.0 is 00 00 00 42: its bytes 20H-free, so only rc_value turns into spaces.
  EXPECT_EQ(text.substr(13, 18), "00        01000000");
  // Decoded, the pairs of spaces read as 20H bytes, just like filler sent as hex.
  const std::vector<Answer> a = answers_in(text);
  ASSERT_EQ(a.size(), 1U);
  ASSERT_EQ(a[0].verdict, frame::Verdict::ok);
  EXPECT_EQ(hex(a[0].info), hex_of("00 20202020 01 00000042 00"));
}

TEST(SimAnswers, ControlsAreKept) {
  sim::Simulator s = simulator(SMALL);
  ask(s, 0x41, 0x4E, "07E8051E0C1E00");
  // Three bytes where 42H/48H takes five: the control is refused with 05 but still recorded.
  ask(s, 0x42, 0x48, "DB0000");
  // A query, which must not add to controls().
  ask(s, 0x41, 0x41);
  ASSERT_EQ(s.controls().size(), 2U);
  EXPECT_EQ(s.controls()[0].cid2, 0x4E);
  EXPECT_EQ(hex(s.controls()[0].info), hex_of("07E8051E0C1E00"));
  EXPECT_EQ(s.controls()[0].rtn, 0x00);
  EXPECT_EQ(s.controls()[1].cid1, 0x42);
  EXPECT_EQ(s.controls()[1].rtn, 0x05);
}

// A command with a broken checksum is answered with an error, and only by
// the system it was meant for.
TEST(SimAnswers, BadCommandChecksums) {
  sim::Simulator s = simulator(SMALL);
  std::string bad_sum = command(0x41, 0x41);
  // The last CHKSUM digit stands just before the closing CR. Choosing between 0 and 1 makes sure
  // that the digit really changes.
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  std::string bad_lsum = command(0x40, 0x41, "01");
  // CHKSUM is left as it was and so no longer matches either. The expected RTN is 03, not 02, so
  // the length check has to come first.
  bad_lsum[9] = 'F';  // LCHKSUM nibble of LENGTH E002
  std::string other = command(0x41, 0x41, "", 2);
  other[other.size() - 2] = other[other.size() - 2] == '0' ? '1' : '0';

  // One feed carries all four commands. The lone FFH lies outside a frame and is not counted; the
  // junk after the tilde counts as one unreadable frame and gets no answer.
  const std::vector<Answer> a =
      answers_in(joined(s.feed(bad_sum + bad_lsum + other + "\xFF~20 junk\r")));
  ASSERT_EQ(a.size(), 2U);
  EXPECT_EQ(a[0].cid1, 0x41);
  EXPECT_EQ(a[0].rtn, 0x02);
  EXPECT_EQ(a[1].cid1, 0x40);
  EXPECT_EQ(a[1].rtn, 0x03);
  EXPECT_TRUE(a[1].info.empty());
  // The broken command for address 2 counts under other_address alone, and none of the broken ones
  // counts as a command.
  EXPECT_EQ(s.stats().bad_checksum, 2U);
  EXPECT_EQ(s.stats().other_address, 1U);
  EXPECT_EQ(s.stats().unreadable, 1U);
  EXPECT_EQ(s.stats().commands, 0U);
}
