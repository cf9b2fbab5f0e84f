// The host's and the frame layer's settings: what the frame layer takes,
// what a strict check refuses and says, the "thresholds" member, and the
// known-key hint.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <map>
#include <stdexcept>
#include <string>

#include "host/frame_settings.h"
#include "host/host_settings.h"
#include "host/known_keys.h"
#include "host/pmbus_protocol.h"

namespace {

// A text that does not parse is recorded as a failure with the text itself, and the test goes on
// with whatever value is left.
Json::Value json(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
  return v;
}

// A value outside the range, or not a whole number, keeps the default for the
// frame layer and is refused, with the range, by the strict check.
TEST(FrameSettings, RangesForTheLenientAndTheStrictReading) {
  const FrameSetting& first = frame_setting("first_byte_timeout_ms");
  struct Case {
    // Raw JSON text, pasted behind the key: quotes written here make the value a JSON string.
    const char* value;
    unsigned taken;  // by the frame layer
    bool refused;
  };
  // Both ends of the range belong to it: 50 and 60000 are taken, 49 and 60001 fall back to the
  // default 1000. Digits in quotes count as a number, but "12a" and the empty string do not. The
  // plain 1000 equals the default, so only its refused flag shows that it was accepted.
  const Case cases[] = {
      {"50", 50, false},    {"\"60000\"", 60000, false}, {"1000", 1000, false},
      {"0", 1000, true},    {"49", 1000, true},          {"60001", 1000, true},
      {"-1", 1000, true},   {"2.5", 1000, true},         {"\"12a\"", 1000, true},
      {"\"\"", 1000, true}, {"true", 1000, true},        {"null", 1000, true},
      {"[50]", 1000, true}, {"1e300", 1000, true},       {"\"9999999999\"", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Json::Value config = json(std::string("{\"first_byte_timeout_ms\": ") + c.value + "}");
    EXPECT_EQ(frame_setting_value(config, first), c.taken);
    const std::string problem = frame_setting_problem(config, first);
    // The message ends with the offending value, which differs per case. Cutting at the last "got
    // " leaves the part with the key and the range; for 49 that is everything up to the comma and
    // space before "got 49".
    EXPECT_EQ(
        problem.empty() ? "" : problem.substr(0, problem.rfind("got ")),
        c.refused ? "\"first_byte_timeout_ms\" must be a whole number from 50 to 60000 ms, " : "");
  }
  // An absent key is no problem for the strict check; only a present value can be refused.
  EXPECT_EQ(frame_setting_problem(json("{}"), first), "");
  EXPECT_EQ(frame_setting_problem(json(R"({"address": 256})"), frame_setting("address")),
            "\"address\" must be a whole number from 0 to 255, got 256");
}

// A device whose two overrides do nothing, so that what the tests see comes from PMBusProtocol's
// own handling of the configuration.
class AddressProbe : public PMBusProtocol {
 public:
  int process_payload() override { return 0; }
  int DeviceIoControl(int, const void*, int, void*, int, int&) override { return 0; }
};

TEST(FrameSettings, AnUnusableAddressKeepsTheOneBefore) {
  AddressProbe device;
  device.InitSetting(json(R"({"address": "7"})"));
  EXPECT_EQ(device.address(), 7);
  // The same device takes all four values in turn, so each one meets a stored 7. 256 and -1 lie
  // just outside 0 to 255; the other two are not whole decimal numbers.
  for (const char* bad : {"256", "-1", "\"0x10\"", "3.5"}) {
    device.InitSetting(json(std::string("{\"address\": ") + bad + "}"));
    EXPECT_EQ(device.address(), 7) << bad;
  }
}

TEST(Thresholds, LevelsAndValuesWithTheirDefaults) {
  const auto t = read_thresholds(json(R"({"thresholds": {
      "210600320010": {"level": 2, "value": 47.0},
      "220600120010": {"level": 1},
      "220600160010": {"value": -55.5},
      "out_v": {"level": 3.0, "value": 1e-3}}})"));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t.at("210600320010").level, 2);
  EXPECT_EQ(t.at("210600320010").value, 47.0f);
  EXPECT_EQ(t.at("220600120010").value, 0.0f);
  EXPECT_EQ(t.at("220600160010").level, 0);
  EXPECT_EQ(t.at("220600160010").value, -55.5f);
  EXPECT_EQ(t.at("out_v").level, 3);
  EXPECT_EQ(t.at("out_v").value, 1e-3f);
  EXPECT_TRUE(read_thresholds(json("{}")).empty());
  EXPECT_TRUE(read_thresholds(json(R"({"thresholds": {}})")).empty());
}

TEST(Thresholds, AWrongMemberNamesTheKeyAndWhatIsWrong) {
  // Each pair is the raw "thresholds" value and the whole message. 3000000000 is whole and above 0
  // but does not fit a 32-bit int, whose largest value is 2147483647; 1e300 is far above the
  // largest float, about 3.4e38. Both are refused instead of being wrapped or turned into
  // infinity.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "\"thresholds\" must be an object of alarm identifiers, got []"},
      {R"({"a": 2})",
       "\"thresholds\" \"a\": must be an object like {\"level\": 1, \"value\": 47.0}"},
      {R"({"a": {"level": -1}})",
       "\"thresholds\" \"a\": \"level\" must be a whole number of at least 0, got -1"},
      {R"({"a": {"level": 1.5}})",
       "\"thresholds\" \"a\": \"level\" must be a whole number of at least 0, got 1.5"},
      {R"({"a": {"level": "2"}})",
       "\"thresholds\" \"a\": \"level\" must be a whole number of at least 0, got \"2\""},
      {R"({"a": {"level": 3000000000}})",
       "\"thresholds\" \"a\": \"level\" must be a whole number of at least 0, got 3000000000"},
      {R"({"a": {"value": "47"}})",
       "\"thresholds\" \"a\": \"value\" must be a finite number within single precision, got "
       "\"47\""},
      {R"({"a": {"value": 1e300}})",
       "\"thresholds\" \"a\": \"value\" must be a finite number within single precision, got "
       "1e+300"},
      {R"({"a": {"value": true}})",
       "\"thresholds\" \"a\": \"value\" must be a finite number within single precision, got "
       "true"},
      {R"({"a": {"value": null}})",
       "\"thresholds\" \"a\": \"value\" must be a finite number within single precision, got "
       "null"},
      {R"({"a": {"levle": 1}})",
       "\"thresholds\" \"a\": unknown key \"levle\" (did you mean \"level\"?)"},
      {R"({"": {}})", "\"thresholds\": an empty key names no signal"},
  };
  for (const auto& [section, message] : cases) {
    SCOPED_TRACE(section);
    try {
      read_thresholds(json(std::string("{\"thresholds\": ") + section + "}"));
      // Not fatal, so the cases after a wrongly accepted one still run.
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// The host fills the maps before the device reads its settings; a wrong
// member stops Init before the device reads anything.
TEST(Thresholds, InitFillsTheMapsBeforeTheSettingsAreRead) {
  struct Probe : AddressProbe {
    int InitSetting(const Json::Value& config) override {
      // Looks into the map at the moment the settings are about to be read. Indexing a missing key
      // would insert 0, so a map filled too late would show as 0 and not as 2.
      seen_level = threshold_levels_["out_v"];
      return PMBusProtocol::InitSetting(config);
    }
    // Stays -1 as long as InitSetting has not run, which tells that case apart from a level of 0.
    int seen_level = -1;
  };
  Probe device;
  device.Init({}, 1,
              json(R"({"address": 5, "thresholds": {"out_v": {"level": 2, "value": 53.5}}})"));
  EXPECT_EQ(device.seen_level, 2);
  EXPECT_EQ(device.threshold_values_["out_v"], 53.5f);

  Probe refused;
  // The member is a plain number where an object is required, so Init throws while checking the
  // thresholds.
  EXPECT_THROW(refused.Init({}, 1, json(R"({"address": 5, "thresholds": {"out_v": 1}})")),
               std::invalid_argument);
  // InitSetting was not reached, and the address 5 from the same configuration was not taken over
  // either.
  EXPECT_EQ(refused.seen_level, -1);
  EXPECT_EQ(refused.address(), 1);
}

TEST(KnownKeys, NearestKeyIsOnlyAPlausibleTypo) {
  const std::vector<std::string> known = {"address", "first_byte_timeout_ms", "byte_timeout_ms",
                                          "appSetting", "name"};
  // A missing, doubled or swapped letter, another case, an added underscore and a lost "_ms" still
  // lead to the key. An empty second member means that no suggestion may be made: "colour", "x"
  // and the empty key resemble nothing closely enough.
  const std::pair<const char*, const char*> cases[] = {
      {"adress", "address"},
      {"addresss", "address"},
      {"Address", "address"},
      {"appsetting", "appSetting"},
      {"app_setting", "appSetting"},
      {"first_byte_timeout", "first_byte_timeout_ms"},
      {"nmae", "name"},
      {"byte_timeout_sm", "byte_timeout_ms"},
      {"colour", ""},
      {"x", ""},
      {"", ""},
  };
  for (const auto& [key, near] : cases) EXPECT_EQ(nearest_key(key, known), near) << key;
  EXPECT_EQ(unknown_key_problem(json(R"({"address": 1, "adress": 2})"), known),
            "unknown key \"adress\" (did you mean \"address\"?)");
  // With no key near enough, the message lists the known ones instead of guessing.
  EXPECT_EQ(unknown_key_problem(json(R"({"zzz": 1})"), {"a", "b"}),
            "unknown key \"zzz\" (known: \"a\", \"b\")");
  EXPECT_EQ(unknown_key_problem(json(R"({"a": 1})"), {"a", "b"}), "");
}

}  // namespace
