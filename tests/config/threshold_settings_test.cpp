/*
 * Runs config::read_threshold_settings on small JSON documents and checks both of its results: the
 * trace lines it writes and the four maps it fills. read parses the text and hands it to
 * read_value, which checks that the configuration is unchanged and splits the output into lines.
 * The maps belong to the fixture, so entries put there before a reading act as the host's levels
 * and values, and several readings in one test build on each other.
 */
#include "config/threshold_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/config/json_text.h"

namespace {

using Lines = std::vector<std::string>;

class ThresholdSettings : public ::testing::Test {
 protected:
  // Reads `config_json` for data id 12 and returns the lines written.
  Lines read(const std::string& config_json) { return read_value(parse_json(config_json)); }
  Lines read_value(const Json::Value& config) {
    const Json::Value before = config;
    std::ostringstream out;
    // The four maps are passed by position, and ids and names have the same type, so a swap would
    // compile and show up only in the expected entries.
    config::read_threshold_settings(config, 12, {ids, names, levels, values}, out);
    EXPECT_EQ(config, before) << "reading changed the configuration";
    return split_lines(out.str());
  }

  std::map<std::string, std::string> ids;
  std::map<std::string, std::string> names;
  std::map<std::string, int> levels;
  std::map<std::string, float> values;
};

TEST_F(ThresholdSettings, AbsentOrNullStopsAfterFirstLine) {
  for (const char* text : {"{}", R"({"thresholdSetting": null})", "[]", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read(text), Lines{"here 1"});
  }
  EXPECT_TRUE(ids.empty() && names.empty() && levels.empty() && values.empty());
}

TEST_F(ThresholdSettings, NonObjectSettingIsIgnoredWithOneLine) {
  // Unlike null, a value of another kind gets past the first check, which is why "here 2" appears
  // before the line that names the kind found.
  const std::pair<const char*, const char*> cases[] = {
      {"[1, 2]", "an array"}, {R"("x")", "a string"}, {"4", "a number"}, {"true", "a boolean"}};
  for (const auto& [json, kind] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(read(std::string(R"({"thresholdSetting": )") + json + "}"),
              (Lines{"here 1", "here 2",
                     std::string("12 thresholdSetting ignored: expected an object, got ") + kind}));
  }
  EXPECT_TRUE(ids.empty() && names.empty() && levels.empty() && values.empty());
}

TEST_F(ThresholdSettings, FullMemberUsesTheHostLevelAndValue) {
  levels["out_v"] = 2;
  values["out_v"] = 53.5f;
  EXPECT_EQ(
      read(R"({"thresholdSetting": {"out_v": {"SignalName": "DC output voltage",
                 "NMAlarmID": "0406001", "ID": "0406", "SignalNumber": "1"}}})"),
      (Lines{"here 1", "here 2", "here out_v", "mobile:out_v:0406001;0406;1; level:2 value:53.5"}));
  EXPECT_EQ(ids, (std::map<std::string, std::string>{{"out_v", "0406001;0406;1;"}}));
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"out_v", "DC output voltage"}}));
}

TEST_F(ThresholdSettings, EmptyMemberReportsEveryMissingPartAndAddsHostEntries) {
  // A missing SignalName is not reported, the other three parts are. A part is followed by a
  // semicolon even when it is empty, which gives ";;;" for none, and the reading leaves a zero
  // level and value behind for ac.
  EXPECT_EQ(read(R"({"thresholdSetting": {"ac": {}}})"),
            (Lines{"here 1", "here 2", "here ac", "12 NMAlarmID is missing", "12 ID is missing",
                   "12 SignalNumber is missing", "mobile:ac:;;; level:0 value:0"}));
  EXPECT_EQ(ids, (std::map<std::string, std::string>{{"ac", ";;;"}}));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(levels, (std::map<std::string, int>{{"ac", 0}}));
  EXPECT_EQ(values, (std::map<std::string, float>{{"ac", 0.0f}}));
}

TEST_F(ThresholdSettings, NonObjectMemberIsSkippedAfterItsLine) {
  // The member's line is written before its kind is checked, so these four appear in the trace but
  // add nothing to the maps and get no summary line.
  EXPECT_EQ(read(R"({"thresholdSetting": {"a": "x", "b": [1], "c": null, "d": 5}})"),
            (Lines{"here 1", "here 2", "here a", "here b", "here c", "here d"}));
  EXPECT_TRUE(ids.empty() && names.empty() && levels.empty() && values.empty());
}

// Each part given as each kind of value: text, numbers and booleans are
// taken as their text; null, arrays and objects count as missing.
TEST_F(ThresholdSettings, PartValueKinds) {
  // The second text is what ends up in the joined string; nullptr marks a value that counts as
  // missing. An empty string differs from null: both give an empty part, but null is also
  // reported.
  const std::pair<const char*, const char*> kinds[] = {
      {R"("7a")", "7a"}, {"7", "7"},        {"-2", "-2"},     {"true", "true"},
      {R"("")", ""},     {"null", nullptr}, {"[7]", nullptr}, {R"({"v": 7})", nullptr}};
  const char* const parts[] = {"NMAlarmID", "ID", "SignalNumber"};
  for (int p = 0; p < 3; ++p) {
    for (const auto& [json, text] : kinds) {
      SCOPED_TRACE(std::string(parts[p]) + " = " + json);
      Json::Value config;
      Json::Value& member = config["thresholdSetting"]["k"];
      std::string texts[] = {"N", "I", "S"};
      for (int i = 0; i < 3; ++i) member[parts[i]] = texts[i];
      member[parts[p]] = parse_json(json);
      // For ID given as null the texts become N, empty and S, so the joined string is "N;;S;" and
      // the line "12 ID is missing" comes before the summary.
      texts[p] = text ? text : "";

      Lines want{"here 1", "here 2", "here k"};
      if (!text) want.push_back("12 " + std::string(parts[p]) + " is missing");
      const std::string expected = texts[0] + ";" + texts[1] + ";" + texts[2] + ";";
      want.push_back("mobile:k:" + expected + " level:0 value:0");
      EXPECT_EQ(read_value(config), want);
      EXPECT_EQ(ids["k"], expected);
    }
  }
}

TEST_F(ThresholdSettings, UnreadableSignalNameIsNotStored) {
  names["k"] = "earlier";
  for (const char* json : {"null", "[1]", R"({"v": 1})"}) {
    SCOPED_TRACE(json);
    read(std::string(R"({"thresholdSetting": {"k": {"SignalName": )") + json + "}}}");
    EXPECT_EQ(names["k"], "earlier");
  }
  read(R"({"thresholdSetting": {"k": {"SignalName": 42}}})");
  EXPECT_EQ(names["k"], "42");
}

TEST_F(ThresholdSettings, LevelSignedAndValueInDefaultStreamFormat) {
  // A default stream writes six significant digits, so 1234567 comes out as 1.23457e+06 and the
  // float nearest 0.1 as plain 0.1.
  const std::tuple<int, float, const char*> cases[] = {
      {-1, 1234567.0f, "level:-1 value:1.23457e+06"},
      {3, 0.1f, "level:3 value:0.1"},
      {2147483647, -42.0f, "level:2147483647 value:-42"}};
  for (const auto& [level, value, tail] : cases) {
    SCOPED_TRACE(tail);
    levels["k"] = level;
    values["k"] = value;
    const Lines lines = read(R"({"thresholdSetting": {"k": {"NMAlarmID": "1", "ID": "2",
                             "SignalNumber": "3"}}})");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], std::string("mobile:k:1;2;3; ") + tail);
  }
}

// A later reading replaces the entries of the keys it carries and keeps the rest.
TEST_F(ThresholdSettings, EntriesAccumulateOverReadings) {
  read(R"({"thresholdSetting": {
      "a": {"SignalName": "A", "NMAlarmID": "1", "ID": "2", "SignalNumber": "3"},
      "b": {"SignalName": "B", "NMAlarmID": "4", "ID": "5", "SignalNumber": "6"}}})");
  const Lines second = read(R"({"thresholdSetting": {"b": {"ID": "9"}}})");
  EXPECT_EQ(second, (Lines{"here 1", "here 2", "here b", "12 NMAlarmID is missing",
                           "12 SignalNumber is missing", "mobile:b:;9;; level:0 value:0"}));
  // The new text for b replaces the old one whole: "4;5;6;" becomes ";9;;" and not "4;9;6;". The
  // name B stays because the second reading has no SignalName.
  EXPECT_EQ(ids, (std::map<std::string, std::string>{{"a", "1;2;3;"}, {"b", ";9;;"}}));
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"a", "A"}, {"b", "B"}}));
}

}  // namespace
