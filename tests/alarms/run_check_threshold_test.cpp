/*
 * Checks the alarm step of the whole device: which alarms it reports for a mode and its AC and DC
 * flags, and where the reported values come from. Tests write directly into the device's settings
 * and measurement record, then call RunCheckThreshold() or complete a full cycle with RoundDone().
 * Results are read from the controller, which keeps the raw reports and also the start and end
 * events derived from them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"

namespace {

// Listed in the order in which the alarms are reported, since the tests compare whole sequences.
const std::vector<std::string> kAcIds = {"220600120010", "220600130010", "220600140010",
                                         "220600160010", "220600170010"};
const std::vector<std::string> kDcIds = {"210600320010", "210600330010", "210600340010"};

class AlarmChecks : public DeviceFixture {
 protected:
  AlarmChecks() {
    init();
    configure_all();
  }
  // The AC voltage alarms get a level but no threshold, as their limits are fixed. With everything
  // configured, a check has no reason to add map entries.
  void configure_all() {
    for (const auto& id : kAcIds) device->threshold_levels_[id] = 1;
    for (const auto& id : kDcIds) device->threshold_levels_[id] = 2;
    device->threshold_values_ = {{"220600160010", 55.0f},
                                 {"220600170010", 45.0f},
                                 {"210600320010", 47.0f},
                                 {"210600330010", 45.0f},
                                 {"210600340010", 57.5f}};
  }
  // Sets the three phases alike, so the whole input is either live or dead.
  void set_ac(int input, float volts, float hertz) {
    device->data_.acChannel[input].a = volts;
    device->data_.acChannel[input].b = volts;
    device->data_.acChannel[input].c = volts;
    device->data_.acChannel[input].f = hertz;
  }
  std::vector<std::string> reported_ids() const {
    std::vector<std::string> ids;
    for (const auto& r : controller->reports) ids.push_back(r.id1);
    return ids;
  }
  // Completes one cycle; the completion's own diagnostic line is not under test here.
  void complete_cycle() {
    DiagnosticCapture quiet(*device);
    device->RoundDone();
  }
};

// Lets the case table join the AC and DC lists. The left operand is taken by value, so the shared
// constant is not changed.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct DispatchCase {
  const char* name;
  int mode;
  bool has_ac, has_dc;
  std::vector<std::string> ids;
};

class AlarmDispatch : public AlarmChecks, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(AlarmDispatch, ReportsTheAlarmsOfTheMode) {
  const DispatchCase& c = GetParam();
  device->b_mode_ = c.mode;
  device->has_ac_ = c.has_ac;
  device->has_dc_ = c.has_dc;
  // These are copies, taken before the check so that entries it adds would show up in the
  // comparison.
  const auto levels = device->threshold_levels_;
  const auto thresholds = device->threshold_values_;
  device->RunCheckThreshold();
  EXPECT_EQ(reported_ids(), c.ids);
  // Every alarm is configured, so nothing is entered into the maps.
  EXPECT_EQ(device->threshold_levels_, levels);
  EXPECT_EQ(device->threshold_values_, thresholds);
}

// Mode 1 reports only the power-off alarm, and only with AC present. Mode 2 reports the AC alarms
// followed by the DC ones, each group depending on its own flag. Other values, including 0 and
// negative ones, report nothing.
INSTANTIATE_TEST_SUITE_P(Modes, AlarmDispatch,
                         ::testing::Values(DispatchCase{"PowerOff", 1, true, true, {"PowerOff"}},
                                           DispatchCase{"PowerOffWithoutAc", 1, false, true, {}},
                                           DispatchCase{"Configured", 2, true, true,
                                                        kAcIds + kDcIds},
                                           DispatchCase{"ConfiguredAcOnly", 2, true, false, kAcIds},
                                           DispatchCase{"ConfiguredDcOnly", 2, false, true, kDcIds},
                                           DispatchCase{"ConfiguredNeither", 2, false, false, {}},
                                           DispatchCase{"HostOnly", 3, true, true, {}},
                                           DispatchCase{"Zero", 0, true, true, {}},
                                           DispatchCase{"Unknown", 7, true, true, {}},
                                           DispatchCase{"Negative", -1, true, true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A level of 0 would suppress the alarm if the map were consulted, and 5 would change its level.
// The report still carries level 1 and number 100. No mode is set here, so the test relies on the
// state after init() selecting the power-off check.
TEST_F(AlarmChecks, PowerOffIgnoresTheThresholdMaps) {
  device->threshold_levels_ = {{"PowerOff", 0}, {"419415001", 5}};
  device->threshold_values_.clear();
  device->RunCheckThreshold();
  ASSERT_EQ(controller->reports.size(), 1u);
  EXPECT_EQ(controller->reports[0].level, 1);
  EXPECT_EQ(controller->reports[0].number, 100);
  EXPECT_EQ(device->threshold_levels_,
            (std::map<std::string, int>{{"PowerOff", 0}, {"419415001", 5}}));
  EXPECT_TRUE(device->threshold_values_.empty());
}

// Eight reports are the five AC alarms followed by the three DC ones: index 3 is the first
// frequency alarm and index 5 the first DC alarm. The AC flag is not set here, so it must already
// be on after init().
TEST_F(AlarmChecks, ReadsTheValuesOfTheRecord) {
  device->b_mode_ = 2;
  device->has_dc_ = true;
  device->data_.acChannel[0].a = 220.5f;
  device->data_.acChannel[0].b = 221.0f;
  device->data_.acChannel[0].c = 219.8f;
  device->data_.acChannel[0].f = 50.0f;
  device->data_.dc.voltage = 53.2f;
  device->RunCheckThreshold();
  ASSERT_EQ(controller->reports.size(), 8u);
  EXPECT_EQ(controller->reports[0].value_text, "ua1:220.5 ub1:221 uc1:219.8 ua2:0 ub2:0 uc2:0");
  EXPECT_EQ(controller->reports[3].value_text, "f1:50 f2:0");
  EXPECT_EQ(controller->reports[5].value_text, "53.2000008");
  EXPECT_EQ(controller->reports[5].alarm_text, "48V直流系统直流总电压过低告警");
  EXPECT_EQ(controller->reports[5].id2, "210600320010");
  EXPECT_EQ(controller->reports[5].number, 1);
}

// Whole completions: the host's tracker turns the per-cycle conditions into
// starts and ends.
TEST_F(AlarmChecks, CompletionsStartAndEndAlarms) {
  struct Cycle {
    int mode;
    float ac_volts;
    float dc_volts;
    std::vector<std::string> events;
  };
  device->has_dc_ = true;
  // Makes input 0 the one that decides the power-off alarm. With a count of 0 the last cycle could
  // not end it.
  device->data_.channel_count = 1;
  // The tracker reports only changes. At 46 V the low alarm starts; at 44 V it continues silently
  // while the very low one starts. AC at 0 V starts the outage but not the under-voltage alarm,
  // which needs a reading above 0.01. In the mode 3 cycle nothing is reported, and an alarm
  // without a report does not end: PowerOff stays active until mode 1 reports it false.
  const std::vector<Cycle> cycles = {
      {2, 230.0f, 53.5f, {}},
      {2, 230.0f, 46.0f, {"start 210600320010"}},
      {2, 0.0f, 44.0f, {"start 220600140010", "start 210600330010"}},
      {2, 230.0f, 46.0f, {"end 220600140010", "end 210600330010"}},
      {2, 230.0f, 53.5f, {"end 210600320010"}},
      {1, 0.0f, 53.5f, {"start PowerOff"}},
      {3, 0.0f, 53.5f, {}},
      {1, 230.0f, 53.5f, {"end PowerOff"}},
  };
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const Cycle& c = cycles[i];
    device->b_mode_ = c.mode;
    set_ac(0, c.ac_volts, 50.0f);
    device->data_.dc.voltage = c.dc_volts;
    // Only the event list is emptied. Alarms that are already active must carry over to the next
    // cycle.
    controller->events.clear();
    complete_cycle();
    std::vector<std::string> events;
    for (const auto& e : controller->events)
      events.push_back((e.start ? "start " : "end ") + e.report.id1);
    EXPECT_EQ(events, c.events) << "cycle " << i;
  }
  // Each completion publishes exactly once, whatever the mode.
  ASSERT_EQ(controller->published.size(), cycles.size());
}

}  // namespace
