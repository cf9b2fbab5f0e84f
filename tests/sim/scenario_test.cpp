// The shipped scenarios load and say what their names promise; a bad
// scenario fails with one line naming the file and the field.
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/info.h"

namespace {

// The directory comes from a macro that must expand to a string. A scenario that fails to load
// throws, which fails the calling test.
sim::Scenario shipped(const std::string& name) {
  return sim::load_scenario(std::string(RAVO_SIM_SCENARIO_DIR) + "/" + name);
}

// The driver's input power-off alarm holds while no input has every phase
// above 120 V.
bool mains_live(const sim::Model& m) {
  // The model must have an AC group. The comparison is strict, so a phase at exactly 120 V does
  // not count as live, nor does a NaN; one input with all three phases above is enough.
  for (const sim::AcInput& in : m.ac->inputs)
    if (in.a.v > 120 && in.b.v > 120 && in.c.v > 120) return true;
  return false;
}

// The name is used for messages only, as the text is passed in directly. If nothing is thrown, "no
// error" comes back, so a comparison shows plainly that the scenario was accepted.
std::string error_of(const std::string& json) {
  try {
    sim::parse_scenario(json, "bad.json");
  } catch (const sim::ScenarioError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(SimScenario, ShippedScenarios) {
  const sim::Scenario normal = shipped("normal.json");
  EXPECT_EQ(normal.model.ac->inputs.size(), 2U);
  EXPECT_EQ(normal.model.rectifiers->modules.size(), 6U);
  EXPECT_EQ(normal.model.dc->screens.size(), 1U);

  const sim::Scenario demo = shipped("demo.json");
  // Must hold before the entries are indexed below.
  ASSERT_EQ(demo.timeline.size(), 2U);
  EXPECT_TRUE(mains_live(demo.model));
  // Each timeline entry holds a complete model as it stands from that cycle on, not just the
  // changed fields, so the same check works on it. The demo goes from live to dead and back to
  // live.
  EXPECT_FALSE(mains_live(demo.timeline[0].model));
  EXPECT_TRUE(mains_live(demo.timeline[1].model));
  EXPECT_LT(demo.timeline[0].cycle, demo.timeline[1].cycle);

  const sim::Scenario dc2 = shipped("dc2.json");
  EXPECT_TRUE(dc2.model.dc->count_byte);
  EXPECT_EQ(dc2.model.dc->screens.size(), 2U);

  const sim::Scenario faulty = shipped("faulty.json");
  // A lower bound, so the scenario may gain faults without touching this test.
  EXPECT_GE(faulty.faults.size(), 5U);
}

// A macro and not a constant, because adjacent string literals are joined with the field path in
// the table below.
#define WANT_VALUE                                                                                 \
  "expected a number, \"NaN\", \"Infinity\", \"-Infinity\", {\"raw\": \"8 hex digits\"}, or null " \
  "for a value not supplied"

// The spellings the tool writes for values JSON has no number for, and any
// four bytes, reach the line as they stand.
TEST(SimScenario, ValuesBeyondNumbersReachTheLineBitForBit) {
  const sim::Scenario s = sim::parse_scenario(
      R"({"ac": {"inputs": [{"a": "NaN", "b": "Infinity", "c": "-Infinity",
                             "f": {"raw": "01 00 C0 FF"}}]},
          "timeline": [{"cycle": 2, "set": {"ac.inputs[0].a": {"raw": "20202020"}}}]})",
      "values.json");
  const sim::AcInput& in = s.model.ac->inputs[0];
  const sim::Info info = sim::ac_analog(*s.model.ac, 0);
  // DATAFLAG | N | a b c f ..., each least significant byte first
  const std::vector<uint8_t> want = {0x00, 0x00, 0xC0, 0x7F, 0x00, 0x00, 0x80, 0x7F,
                                     0x00, 0x00, 0x80, 0xFF, 0x01, 0x00, 0xC0, 0xFF};
  // Two leading bytes and four floats make 18, the range copied next; a shorter INFO must stop the
  // test here.
  ASSERT_GE(info.bytes.size(), 2 + want.size());
  EXPECT_EQ(std::vector<uint8_t>(info.bytes.begin() + 2, info.bytes.begin() + 18), want);
  EXPECT_TRUE(std::isnan(in.a.v));
  // A plain float comparison would call a NaN different from itself, so the values must be
  // compared in another way.
  EXPECT_TRUE(in.a == in.a) << "a NaN is no change";
  const sim::Info later = sim::ac_analog(*s.timeline[0].model.ac, 0);
  EXPECT_EQ(std::vector<uint8_t>(later.bytes.begin() + 2, later.bytes.begin() + 6),
            (std::vector<uint8_t>{0x20, 0x20, 0x20, 0x20}));
  // filler runs parallel to bytes, and index 2 is the first byte of a. The raw 20202020 looks the
  // same on the line as a value not supplied; this flag alone tells them apart.
  EXPECT_FALSE(later.filler[2]) << "raw bytes are a value, not a filler";
}

TEST(SimScenario, ErrorsNameTheFileAndField) {
  // Messages are compared whole: file, field path, reason. Indexes count from 0, so the alarm of
  // the second module is modules[1]. A bad field of a timeline entry itself is timeline[0].cycle,
  // while a bad path or value inside "set" follows "timeline[0]: ". Raw values fail in two ways:
  // 00C07F is valid hex but three bytes, 0000C07G is not hex. The wrong_adr case relies on the
  // default address 1.
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"ac": {"inputs": [{"a": 220, "volts": 1}]}})",
       "bad.json: ac.inputs[0].volts: unknown field"},
      {R"({"ac": {"inputs": [{"a": "220"}]}})", "bad.json: ac.inputs[0].a: " WANT_VALUE},
      {R"({"ac": {"inputs": [{"a": "nan"}]}})", "bad.json: ac.inputs[0].a: " WANT_VALUE},
      {R"({"ac": {"inputs": [{"a": {}}]}})", "bad.json: ac.inputs[0].a: " WANT_VALUE},
      {R"({"ac": {"inputs": [{"a": {"raw": "00C07F"}}]}})",
       R"(bad.json: ac.inputs[0].a.raw: expected four bytes, e.g. "0000C07F")"},
      {R"({"ac": {"inputs": [{"a": {"raw": "0000C07G"}}]}})",
       R"(bad.json: ac.inputs[0].a.raw: expected hex bytes like "FF 00 0D")"},
      {R"({"ac": {"inputs": [{"a": {"raw": "0000C07F", "hex": 1}}]}})",
       "bad.json: ac.inputs[0].a.hex: unknown field"},
      {R"({"rectifiers": {"modules": [{}, {"alarm": 256}]}})",
       "bad.json: rectifiers.modules[1].alarm: expected a whole number from 0 to 255"},
      {R"({"rectifiers": {"modules": [{"state": [0, 0]}]}})",
       "bad.json: rectifiers.modules[0].state: expected exactly 3 state bytes"},
      {R"({"dc": {"count_byte": 1}})", "bad.json: dc.count_byte: expected true or false"},
      {R"({"dc": {"screens": {}}})", "bad.json: dc.screens: expected a list"},
      {R"({"filler": "blank"})", R"(bad.json: filler: expected "hex" or "spaces")"},
      {R"({"adress": 1})", "bad.json: adress: unknown field"},
      {R"([1])", "bad.json: expected a JSON object"},
      {R"({"ac": {"inputs": []}, "timeline": [{"cycle": 2, "set": {"ac.inputs[1].a": 1}}]})",
       "bad.json: timeline[0]: ac.inputs[1]: no such entry"},
      {R"({"ac": {"inputs": [{}]}, "timeline": [{"cycle": 2, "set": {"ac.inputs[0].a": true}}]})",
       "bad.json: timeline[0]: ac.inputs[0].a: " WANT_VALUE},
      {R"({"timeline": [{"cycle": 0, "set": {}}]})",
       "bad.json: timeline[0].cycle: expected a whole number from 1 to 1000000000"},
      {R"({"timeline": [{"cycle": 1, "set": {"ac..a": 1}}]})",
       R"(bad.json: timeline[0]: ac..a: not a field path like "ac.inputs[0].a")"},
      {R"({"faults": [{"fault": "delay"}]})",
       "bad.json: faults[0].ms: missing (the delay in milliseconds)"},
      {R"({"faults": [{"fault": "drop", "ms": 5}]})", "bad.json: faults[0].ms: unknown field"},
      {R"({"faults": [{"fault": "drop", "command": "41/41"}]})",
       R"(bad.json: faults[0].command: expected a command like "41H/41H" or "any")"},
      {R"({"faults": [{"fault": "noise", "bytes": "41 7E"}]})",
       "bad.json: faults[0].bytes: must not contain 7E, which starts a frame"},
      {R"({"faults": [{"fault": "wrong_adr", "adr": 1}]})",
       "bad.json: faults[0].adr: is the system's own address"},
      {R"({"faults": [{"fault": "boom"}]})",
       "bad.json: faults[0].fault: unknown fault \"boom\" (known: drop, delay, bad_chksum, "
       "bad_lchksum, wrong_adr, rtn, noise, split, wrong_cid1, cut)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.json), c.message) << c.json;
}

TEST(SimScenario, UnreadableInput) {
  // An unclosed object, a repeated key and a trailing comment: the last two show that the parser
  // must be strict, since a lenient one would let them through.
  for (const char* json : {"{\"ac\": {}", "{\"a\": 1, \"a\": 2}", "{\"a\": 1} // note"}) {
    const std::string message = error_of(json);
    // rfind from position 0 can match at the very start only, so this tests the beginning of the
    // message. What follows the column is the parser's wording and is left open.
    EXPECT_EQ(message.rfind("bad.json: not valid JSON: Line 1, Column ", 0), 0U) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  try {
    sim::load_scenario("/nonexistent/x.json");
    // Reached only if loading did not throw.
    FAIL();
  } catch (const sim::ScenarioError& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/x.json: cannot read: No such file or directory");
  }
}

// An answer longer than a frame can carry is refused when the file is read.
TEST(SimScenario, AnswerTooLongForAFrame) {
  // Each module takes 4 bytes for its value, 1 for the count and 16 for four extra values, 21 in
  // all. With DATAFLAG, rc_value and the module count (1 + 4 + 1), 120 modules give 6 + 2520 =
  // 2526 bytes; 97 modules would still fit with 2043.
  std::string modules;
  for (int i = 0; i < 120; ++i)
    modules += std::string(i ? "," : "") + R"({"p41_41": [1, 2, 3, 4]})";
  // The limit follows from LENGTH: one of its four hex digits is the check digit, and the other
  // three count at most 4095 characters, which is 2047 whole bytes at two characters each.
  EXPECT_EQ(error_of(R"({"rectifiers": {"modules": [)" + modules + "]}}"),
            "bad.json: rectifiers: the 41H/41H answer would carry 2526 INFO bytes, more than a "
            "frame holds (2047)");
}
