/*
 * Checks the three DC bus voltage alarms against configurable thresholds. Each test sets up the
 * maps, passes one voltage through run() and reads the outcome from the log, where reports from
 * successive runs pile up until cleared. The cases cover limits, value formatting and
 * configuration entries that are missing or zero.
 */
#include "alarms/dc_bus_alarms.h"

#include <gtest/gtest.h>

#include "tests/alarms/report_log.h"

namespace {

const std::string kLow = "210600320010";
const std::string kVeryLow = "210600330010";
const std::string kHigh = "210600340010";

class DcAlarms : public ::testing::Test {
 protected:
  // The levels do not follow the report order, so a level taken by position would show up. All
  // three thresholds are exact in binary floating point, which makes the cases lying exactly on a
  // limit meaningful.
  DcAlarms() {
    levels = {{kLow, 2}, {kVeryLow, 1}, {kHigh, 3}};
    thresholds = {{kLow, 47.0f}, {kVeryLow, 45.0f}, {kHigh, 57.5f}};
  }
  void run(float volts) { report_dc_bus_alarms(volts, levels, thresholds, log.reporter()); }

  AlarmLevels levels;
  AlarmThresholds thresholds;
  ReportLog log;
};

TEST_F(DcAlarms, ReportsAllThreeInOrderWithTheirTexts) {
  run(53.2f);
  const std::vector<Reported> expected = {
      {2, kLow, kLow, "53.2000008", "48V直流系统直流总电压过低告警", false, 1},
      {1, kVeryLow, kVeryLow, "53.2000008", "48V直流系统直流总电压超低告警", false, 1},
      {3, kHigh, kHigh, "53.2000008", "直流总电压过高告警", false, 1},
  };
  EXPECT_EQ(log.all, expected);
}

// Nine digits expose the rounding of a float: 53.2 cannot be held exactly and prints as
// 53.2000008, while 53.5 and 48 are exact and stay short.
TEST_F(DcAlarms, ValueTextHasUpToNineSignificantDigits) {
  for (const auto& [volts, text] : std::vector<std::pair<float, std::string>>{
           {53.5f, "53.5"}, {48.0f, "48"}, {53.2f, "53.2000008"}}) {
    // Without clearing, all[0] would still be the report of the first voltage.
    log.all.clear();
    run(volts);
    ASSERT_FALSE(log.all.empty());
    EXPECT_EQ(log.all[0].value_text, text) << volts;
  }
}

struct DcCase {
  const char* name;
  float volts;
  bool low, very_low, high;
};

class DcAlarmConditions : public DcAlarms, public ::testing::WithParamInterface<DcCase> {};

TEST_P(DcAlarmConditions, Conditions) {
  const DcCase& c = GetParam();
  run(c.volts);
  EXPECT_EQ(log.condition_of(kLow), c.low);
  EXPECT_EQ(log.condition_of(kVeryLow), c.very_low);
  EXPECT_EQ(log.condition_of(kHigh), c.high);
}

// The comparisons are strict and the two low alarms overlap: 45 V is below 47 but not below 45, so
// it raises only the first, while 44 V raises both. 57.5 V is not yet high, but the next float is.
// NaN fails every comparison and raises nothing.
INSTANTIATE_TEST_SUITE_P(
    Voltages, DcAlarmConditions,
    ::testing::Values(DcCase{"Normal", 53.5f, false, false, false},
                      DcCase{"ExactlyAtLow", 47.0f, false, false, false},
                      DcCase{"JustBelowLow", just_below(47.0f), true, false, false},
                      DcCase{"ExactlyAtVeryLow", 45.0f, true, false, false},
                      DcCase{"BelowBoth", 44.0f, true, true, false},
                      DcCase{"ExactlyAtHigh", 57.5f, false, false, false},
                      DcCase{"JustAboveHigh", just_above(57.5f), false, false, true},
                      DcCase{"NotANumber", kNaN, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each alarm reads only its own threshold, in whatever order they lie.
TEST_F(DcAlarms, ThresholdsAreIndependent) {
  // At 48 V the very low alarm now fires (48 < 50) although the low one does not (48 is above 47).
  thresholds[kVeryLow] = 50.0f;
  run(48.0f);
  EXPECT_EQ(log.condition_of(kLow), 0);
  EXPECT_EQ(log.condition_of(kVeryLow), 1);
}

// Against a limit of 0, any positive voltage is high and only a negative one is low. The second
// run meets the zero entries left by the first and must treat them the same way.
TEST_F(DcAlarms, MissingThresholdsCountAsZeroAndAreEntered) {
  thresholds.clear();
  run(53.5f);
  EXPECT_EQ(log.condition_of(kLow), 0);
  EXPECT_EQ(log.condition_of(kVeryLow), 0);
  EXPECT_EQ(log.condition_of(kHigh), 1);
  EXPECT_EQ(thresholds, (AlarmThresholds{{kLow, 0.0f}, {kVeryLow, 0.0f}, {kHigh, 0.0f}}));

  // condition_of() returns the first match, so the earlier reports have to go before the second
  // run.
  log.all.clear();
  run(-1.0f);
  EXPECT_EQ(log.condition_of(kLow), 1);
  EXPECT_EQ(log.condition_of(kVeryLow), 1);
  EXPECT_EQ(log.condition_of(kHigh), 0);
}

// The low alarm has no level and the very low one has level 0; both are skipped, although 40 V is
// below their usual limits. Only the reported alarm gets a threshold entry.
TEST_F(DcAlarms, UnconfiguredAlarmsAreSkippedAndEnteredAtLevelZero) {
  levels = {{kVeryLow, 0}, {kHigh, 3}};
  thresholds.clear();
  run(40.0f);
  EXPECT_EQ(log.ids(), std::vector<std::string>{kHigh});
  EXPECT_EQ(levels, (AlarmLevels{{kLow, 0}, {kVeryLow, 0}, {kHigh, 3}}));
  EXPECT_EQ(thresholds, (AlarmThresholds{{kHigh, 0.0f}}));
}

}  // namespace
