/*
 * Checks how the driver settings and the threshold mode are read from the "appSetting" section of
 * a JSON configuration. Both readers return optionals, so a key that was not given stays distinct
 * from one set to 0, and both write complaints about unusable values to a stream. The tests feed
 * them parsed JSON and compare the values, the exact lines written and the unchanged input.
 */
#include "config/app_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/config/json_text.h"

namespace {

using Lines = std::vector<std::string>;

// The mode key "b_mode" is not listed, because a separate function reads it.
const char* const kDriverKeys[] = {"has_ac", "has_dc", "no_dc_number", "has_a",
                                   "has_b",  "has_c",  "dc_i_adjust"};

// Any name not matched above ends up at dc_i_adjust, so a key added to the list also needs its own
// branch here.
std::optional<int> field(const config::DriverSettings& s, const std::string& key) {
  if (key == "has_ac") return s.has_ac;
  if (key == "has_dc") return s.has_dc;
  if (key == "no_dc_number") return s.no_dc_number;
  if (key == "has_a") return s.has_a;
  if (key == "has_b") return s.has_b;
  if (key == "has_c") return s.has_c;
  return s.dc_i_adjust;
}

struct ValueKind {
  const char* json;
  std::optional<int> expected;
  const char* ignored_as;  // kind named in the ignored line, or nullptr for no line
};

// Text is read as a leading integer: " 7abc" gives 7, and "abc" gives 0 rather than nothing.
// Numbers lose their fraction (2.9 gives 2) and booleans become 1 or 0. Null counts as not given
// and is passed over silently, while arrays and objects are ignored with a line naming the kind.
const ValueKind kValueKinds[] = {
    {R"("12")", 12, nullptr},
    {R"("-3")", -3, nullptr},
    {R"("+4")", 4, nullptr},
    {R"(" 7abc")", 7, nullptr},
    {R"("abc")", 0, nullptr},
    {R"("")", 0, nullptr},
    {"5", 5, nullptr},
    {"-1", -1, nullptr},
    {"0", 0, nullptr},
    {"2.9", 2, nullptr},
    {"true", 1, nullptr},
    {"false", 0, nullptr},
    {"null", std::nullopt, nullptr},
    {"[1]", std::nullopt, "an array"},
    {"[]", std::nullopt, "an array"},
    {R"({"v": 1})", std::nullopt, "an object"},
};

// Every key with every kind of value: only that key is read, the configuration
// is not changed, and an unusable value names its key in one line.
TEST(AppSettings, EachValueKindForEachKey) {
  std::vector<std::string> keys(std::begin(kDriverKeys), std::end(kDriverKeys));
  keys.push_back("b_mode");
  for (const ValueKind& kind : kValueKinds) {
    for (const std::string& key : keys) {
      SCOPED_TRACE(key + " = " + kind.json);
      const Json::Value config =
          parse_json(R"({"appSetting": {")" + key + "\": " + kind.json + "}}");
      // JsonCpp inserts a member when a non-const value is indexed by a missing key, so the copy
      // guards against lookups that alter the configuration.
      const Json::Value before = config;
      std::ostringstream out;
      const config::DriverSettings s = config::read_driver_settings(config, 12, out);
      // Both readers write to the same stream, so the single expected line also shows that neither
      // complains about a key belonging to the other.
      const std::optional<int> mode = config::read_threshold_mode(config, 12, out);
      // Keys that are absent must stay empty; the reader fills in no defaults.
      for (const char* other : kDriverKeys)
        EXPECT_EQ(field(s, other), other == key ? kind.expected : std::nullopt) << other;
      EXPECT_EQ(mode, key == "b_mode" ? kind.expected : std::nullopt);
      Lines expected_lines;
      if (kind.ignored_as)
        expected_lines.push_back("12 appSetting \"" + key +
                                 "\" ignored: expected a number or text, got " + kind.ignored_as);
      EXPECT_EQ(split_lines(out.str()), expected_lines);
      EXPECT_EQ(config, before);
    }
  }
}

// Good and bad values are mixed, so a bad one must not stop the keys after it. The unknown key
// "other" holds an array but draws no line, because only known keys are examined. The number
// passed in, here 7, starts each line.
TEST(AppSettings, UnusableValuesSkipOnlyTheirKeys) {
  const Json::Value config = parse_json(R"({"appSetting": {
      "has_ac": [0], "has_dc": "1", "no_dc_number": "0", "has_a": {"x": 0},
      "has_b": "0", "has_c": null, "dc_i_adjust": "10", "b_mode": "2", "other": [1]}})");
  std::ostringstream out;
  const config::DriverSettings s = config::read_driver_settings(config, 7, out);
  EXPECT_EQ(s.has_ac, std::nullopt);
  EXPECT_EQ(s.has_dc, 1);
  EXPECT_EQ(s.no_dc_number, 0);
  EXPECT_EQ(s.has_a, std::nullopt);
  EXPECT_EQ(s.has_b, 0);
  EXPECT_EQ(s.has_c, std::nullopt);
  EXPECT_EQ(s.dc_i_adjust, 10);
  EXPECT_EQ(split_lines(out.str()),
            (Lines{"7 appSetting \"has_ac\" ignored: expected a number or text, got an array",
                   "7 appSetting \"has_a\" ignored: expected a number or text, got an object"}));
}

// No section to read: nothing is read, nothing printed, nothing thrown.
TEST(AppSettings, MissingOrNonObjectSectionReadsNothing) {
  // Covers a section that is missing, empty or of the wrong type, and also roots that are not
  // objects. JsonCpp throws when an array or text is indexed by a member name, so the readers have
  // to check the type first.
  for (const char* text : {"{}", R"({"appSetting": null})", R"({"appSetting": [{"has_dc": "1"}]})",
                           R"({"appSetting": "has_dc"})", R"({"appSetting": 3})",
                           R"({"appSetting": {}})", "[1, 2]", "null", R"("text")"}) {
    SCOPED_TRACE(text);
    const Json::Value config = parse_json(text);
    std::ostringstream out;
    const config::DriverSettings s = config::read_driver_settings(config, 1, out);
    for (const char* key : kDriverKeys) EXPECT_EQ(field(s, key), std::nullopt) << key;
    EXPECT_EQ(config::read_threshold_mode(config, 1, out), std::nullopt);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
