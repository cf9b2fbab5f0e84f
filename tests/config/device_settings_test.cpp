/*
 * Checks how InitSetting turns a JSON configuration into device members, diagnostic lines and a
 * return value. A case feeds JSON text through the fixture's init or through init_setting, then
 * compares a Members snapshot and the captured lines. The keys of appSetting are applied first,
 * b_mode 3 then lets thresholdSetting fill the alarm text and name maps, and the frame layer takes
 * its own keys, such as the address, last. A device keeps what earlier calls set, so the loops
 * replace it before the next case and create the capture after that, since a capture is tied to
 * one device.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "device/uni_data_device.h"
#include "host/pmbus_protocol.h"
#include "protocol/record.h"
#include "tests/config/json_text.h"
#include "tests/support/device_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// What InitSetting sets, as plain values so that cases compare in one go.
struct Members {
  // Cases fill this by position, so the field order is part of the expected values: {false, true,
  // -1, ...} means has_ac false, has_dc true and no_dc_number -1. A new field also has to go into
  // the comparison, the printer and members(), or a difference in it goes unnoticed.
  bool has_ac, has_dc;
  int no_dc_number;
  bool has_a, has_b, has_c;
  int dc_i_adjust, b_mode;
  bool operator==(const Members& o) const {
    return has_ac == o.has_ac && has_dc == o.has_dc && no_dc_number == o.no_dc_number &&
           has_a == o.has_a && has_b == o.has_b && has_c == o.has_c &&
           dc_i_adjust == o.dc_i_adjust && b_mode == o.b_mode;
  }
};

// GoogleTest finds this operator through the namespace of Members and prints both sides of a
// failed comparison with it. The three has_a/b/c flags are run together, so true, false, true
// reads 101.
std::ostream& operator<<(std::ostream& os, const Members& m) {
  return os << "has_ac " << m.has_ac << " has_dc " << m.has_dc << " no_dc_number " << m.no_dc_number
            << " has_a/b/c " << m.has_a << m.has_b << m.has_c << " dc_i_adjust " << m.dc_i_adjust
            << " b_mode " << m.b_mode;
}

const Members kDefaults{true, false, -1, true, true, true, 1, 1};

class DeviceSettings : public DeviceFixture {
 protected:
  Members members() const {
    return {device->has_ac_, device->has_dc_, device->no_dc_number_, device->has_a_,
            device->has_b_,  device->has_c_,  device->dc_i_adjust_,  device->b_mode_};
  }
  uint32_t record_data_id() const { return device->data_.data_id; }
  // InitSetting on the configured device; checks the configuration is only read.
  int init_setting(const std::string& json) {
    const Json::Value config = parse_json(json);
    const Json::Value before = config;
    const int result = device->InitSetting(config);
    EXPECT_EQ(config, before) << "InitSetting changed the configuration";
    return result;
  }
};

TEST_F(DeviceSettings, WithoutUsableSectionEverythingKeepsItsDefault) {
  // The five texts are a missing section, an empty one, null, an array that merely contains a key
  // and its value, and a plain string. None of them sets a member or writes a line, yet data id 12
  // still reaches the record and the address is still 1.
  for (const char* json : {"{}", R"({"appSetting": {}})", R"({"appSetting": null})",
                           R"({"appSetting": ["has_dc", "1"]})", R"({"appSetting": "1"})"}) {
    SCOPED_TRACE(json);
    device.reset(new ravo36k_419());
    DiagnosticCapture out(*device);
    init(json, 12);
    EXPECT_EQ(out.lines(), Lines{});
    EXPECT_EQ(members(), kDefaults);
    EXPECT_EQ(record_data_id(), 12u);
    EXPECT_EQ(device->address(), 1);
  }
}

TEST_F(DeviceSettings, KeysSetTheirMembers) {
  // Text, booleans and numbers are accepted alike: "0", false and 0 clear a flag, "off" clears it
  // too, and 2 sets it. null leaves the member as it was, 3.7 is cut to 3, and an unknown key
  // changes nothing.
  const std::pair<const char*, Members> cases[] = {
      {R"({"has_ac": "0", "has_dc": "1"})", {false, true, -1, true, true, true, 1, 1}},
      {R"({"has_ac": false, "has_dc": true, "has_a": 0, "has_b": 2})",
       {false, true, -1, false, true, true, 1, 1}},
      {R"({"no_dc_number": "0"})", {true, false, 0, true, true, true, 1, 1}},
      {R"({"no_dc_number": "1", "dc_i_adjust": "-10", "has_c": "off", "b_mode": "2"})",
       {true, false, 1, true, true, false, -10, 2}},
      {R"({"has_ac": null, "has_dc": null, "dc_i_adjust": 3.7, "unknown": "5"})",
       {true, false, -1, true, true, true, 3, 1}},
  };
  for (const auto& [app, expected] : cases) {
    SCOPED_TRACE(app);
    device.reset(new ravo36k_419());
    init(std::string(R"({"appSetting": )") + app + "}");
    EXPECT_EQ(members(), expected);
  }
}

TEST_F(DeviceSettings, ModeThreeReadsThresholdSettingsWithTheHostValues) {
  // Set before init so that the host values exist when the settings are read; the summary line
  // then shows level 2 and value 53.5 although this configuration has no "thresholds".
  device->threshold_levels_["out_v"] = 2;
  device->threshold_values_["out_v"] = 53.5f;
  DiagnosticCapture out(*device);
  init(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {
           "out_v": {"SignalName": "DC output voltage", "NMAlarmID": "0406001", "ID": "0406",
                     "SignalNumber": "1"},
           "spare": {}}})",
       12);
  // Members come in key order, so out_v precedes spare. The empty spare section reports its three
  // alarm parts in the order they are joined and still gets a summary line, with zeros because the
  // host has no entry for it yet.
  EXPECT_EQ(out.lines(), (Lines{"InitSetting 12 b_mode_:3", "here 1", "here 2", "here out_v",
                                "mobile:out_v:0406001;0406;1; level:2 value:53.5", "here spare",
                                "12 NMAlarmID is missing", "12 ID is missing",
                                "12 SignalNumber is missing", "mobile:spare:;;; level:0 value:0"}));
  EXPECT_EQ(device->b_mode_, 3);
  EXPECT_EQ(device->alarm_id_texts_,
            (std::map<std::string, std::string>{{"out_v", "0406001;0406;1;"}, {"spare", ";;;"}}));
  EXPECT_EQ(device->signal_display_names_,
            (std::map<std::string, std::string>{{"out_v", "DC output voltage"}}));
  EXPECT_EQ(device->threshold_levels_.count("spare"), 1u);
  EXPECT_EQ(device->threshold_values_.count("spare"), 1u);
}

// "thresholds" reaches the host's maps before the settings are read, so the
// summary lines show the configured level and value.
TEST_F(DeviceSettings, ModeThreeSummaryShowsTheConfiguredThresholds) {
  DiagnosticCapture out(*device);
  init(R"({"appSetting": {"b_mode": "3"}, "thresholds": {"out_v": {"level": 2, "value": 53.5}},
           "thresholdSetting": {"out_v": {"NMAlarmID": "0406001", "ID": "0406",
                                          "SignalNumber": "1"}}})",
       12);
  EXPECT_EQ(out.lines(), (Lines{"InitSetting 12 b_mode_:3", "here 1", "here 2", "here out_v",
                                "mobile:out_v:0406001;0406;1; level:2 value:53.5"}));
}

TEST_F(DeviceSettings, OtherModesLeaveThresholdSettingUnread) {
  for (const char* mode : {"1", "2", "7", "-3"}) {
    SCOPED_TRACE(mode);
    device.reset(new ravo36k_419());
    DiagnosticCapture out(*device);
    init(std::string(R"({"appSetting": {"b_mode": ")") + mode +
             R"("}, "thresholdSetting": {"out_v": {"ID": "1"}}})",
         4);
    EXPECT_EQ(out.lines(), Lines{std::string("InitSetting 4 b_mode_:") + mode});
    EXPECT_TRUE(device->alarm_id_texts_.empty() && device->signal_display_names_.empty());
    EXPECT_TRUE(device->threshold_levels_.empty() && device->threshold_values_.empty());
  }
}

// An array or object where a setting belongs, or a thresholdSetting that is
// not an object, is skipped with one line; the rest, frame layer included, is
// still configured.
TEST_F(DeviceSettings, UnusableValuesLeaveTheRestConfigured) {
  DiagnosticCapture out(*device);
  init(R"({"address": 9, "appSetting": {"has_dc": [1], "has_a": "0", "b_mode": {"v": 3}},
           "thresholdSetting": "none"})",
       5);
  // The report for has_dc precedes the one for b_mode although b_mode sorts first, so the order
  // follows the reading code and not the JSON keys. With b_mode refused the mode stays 1, which is
  // why the text "none" in thresholdSetting draws no line here.
  EXPECT_EQ(out.lines(),
            (Lines{"5 appSetting \"has_dc\" ignored: expected a number or text, got an array",
                   "5 appSetting \"b_mode\" ignored: expected a number or text, got an object"}));
  Members expected = kDefaults;
  expected.has_a = false;
  EXPECT_EQ(members(), expected);
  EXPECT_EQ(device->address(), 9);
  EXPECT_EQ(record_data_id(), 5u);

  DiagnosticCapture again(*device);
  EXPECT_EQ(init_setting(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": [1]})"), 1);
  EXPECT_EQ(again.lines(), (Lines{"InitSetting 5 b_mode_:3", "here 1", "here 2",
                                  "5 thresholdSetting ignored: expected an object, got an array"}));
}

// Nothing is reset before reading: each call changes only what it carries, and
// mode 3, once set, reads the threshold settings again without "b_mode".
TEST_F(DeviceSettings, RepeatedCallsChangeOnlyTheKeysTheyCarry) {
  init(R"({"address": 5, "appSetting": {"has_ac": "0", "has_dc": "1", "no_dc_number": "0",
           "has_a": "0", "dc_i_adjust": "4", "b_mode": "3"},
           "thresholdSetting": {"a": {"SignalName": "A", "NMAlarmID": "1", "ID": "2",
                                      "SignalNumber": "3"}}})",
       8);
  DiagnosticCapture out(*device);
  EXPECT_EQ(init_setting(R"({"appSetting": {"has_b": "0", "has_ac": null},
                             "thresholdSetting": {"b": {"NMAlarmID": "4", "ID": "5",
                                                        "SignalNumber": "6"}}})"),
            1);
  EXPECT_EQ(out.lines(), (Lines{"here 1", "here 2", "here b", "mobile:b:4;5;6; level:0 value:0"}));
  // has_b is the one member that changed. has_ac stays false, because null keeps the current value
  // rather than going back to the default true.
  EXPECT_EQ(members(), (Members{false, true, 0, false, false, true, 4, 3}));
  EXPECT_EQ(device->address(), 5);
  EXPECT_EQ(device->alarm_id_texts_,
            (std::map<std::string, std::string>{{"a", "1;2;3;"}, {"b", "4;5;6;"}}));
  EXPECT_EQ(device->signal_display_names_, (std::map<std::string, std::string>{{"a", "A"}}));

  init_setting(R"({"address": 6, "appSetting": {"b_mode": "1"}})");
  EXPECT_EQ(members(), (Members{false, true, 0, false, false, true, 4, 1}));
  EXPECT_EQ(device->address(), 6);
}

// A frame layer that says when it is reached and answers 7: the threshold mode
// and settings come first, and its answer is the chain's.
struct ProbeProtocol : PMBusProtocol {
  std::ostream* log = &std::cout;
  int InitSetting(const Json::Value& config) override {
    *log << "frame layer" << std::endl;
    // The base call still applies the address, and its result is dropped so that the 7 seen by the
    // test can have come from nowhere but this override.
    PMBusProtocol::InitSetting(config);
    return 7;
  }
};

struct ProbeDevice : UniDataDevice<ravo36k_419_Data_t, ProbeProtocol, 5535> {
  int process_payload() override { return 0; }
};

TEST(DeviceSettingsChain, FrameLayerComesLastAndGivesTheResult) {
  ProbeDevice device;
  device.data_id_ = 3;
  DiagnosticCapture out(device);
  device.log = &out.stream();
  EXPECT_EQ(device.InitSetting(parse_json(
                R"({"address": 4, "appSetting": {"b_mode": "3"}, "thresholdSetting": {}})")),
            7);
  EXPECT_EQ(out.lines(), (Lines{"InitSetting 3 b_mode_:3", "here 1", "here 2", "frame layer"}));
  EXPECT_EQ(device.address(), 4);
  // The unary plus hands the comparison a temporary copy, so no reference is bound to a field
  // inside the record.
  EXPECT_EQ(+device.data_.data_id, 3u);
}

}  // namespace
