/*
 * Checks the AC input alarm function with hand-built readings, looking at its reports and at what
 * it leaves in the two configuration maps. The fixture owns the levels, the thresholds and a log
 * that collects the reports, and run() hands all three to the function under test. GoogleTest
 * builds a new fixture for each test or parameter case, so entries made in the maps do not reach
 * the next one. Two tables cover the voltage and frequency limits, and the remaining tests cover
 * texts, report order and incomplete configuration.
 */
#include "alarms/ac_input_alarms.h"

#include <gtest/gtest.h>

#include "tests/alarms/report_log.h"

namespace {

const std::string kOver = "220600120010";
const std::string kUnder = "220600130010";
const std::string kOutage = "220600140010";
const std::string kFreqHigh = "220600160010";
const std::string kFreqLow = "220600170010";

// All five alarms configured, frequency window 45..55 Hz.
class AcAlarms : public ::testing::Test {
 protected:
  // The five levels differ, so a report carrying another alarm's level fails the comparison. Only
  // the frequency alarms get a threshold, because the voltage limits do not come from the map.
  AcAlarms() {
    levels = {{kOver, 1}, {kUnder, 2}, {kOutage, 3}, {kFreqHigh, 4}, {kFreqLow, 5}};
    thresholds = {{kFreqHigh, 55.0f}, {kFreqLow, 45.0f}};
  }
  // The member maps themselves are passed, so a test can check afterwards which entries the call
  // added.
  void run(const AlarmInputs& in, PhaseFlags phases = {}) {
    report_ac_input_alarms(in, phases, levels, thresholds, log.reporter());
  }

  AlarmLevels levels;
  AlarmThresholds thresholds;
  ReportLog log;
};

// No condition holds: the second input reads 0 V, but the first is live, so there is no outage,
// and f2 at 0 Hz does not count as low.
TEST_F(AcAlarms, ReportsAllFiveInOrderWithTheirTexts) {
  AlarmInputs in = inputs_with_voltages(220.5f, 221.0f, 219.8f, 0, 0, 0);
  in.ac[0].f = 50.0f;
  run(in);
  const std::string volts = "ua1:220.5 ub1:221 uc1:219.8 ua2:0 ub2:0 uc2:0";
  const std::string hertz = "f1:50 f2:0";
  const std::vector<Reported> expected = {
      {1, kOver, kOver, volts, "001#48V直流系统交流输入电压过高告警", false, 1},
      {2, kUnder, kUnder, volts, "001#48V直流系统交流输入电压过低告警", false, 1},
      {3, kOutage, kOutage, volts, "001#48V直流系统交流输入停电告警", false, 1},
      {4, kFreqHigh, kFreqHigh, hertz, "001#48V直流系统交流输入频率过高告警", false, 1},
      {5, kFreqLow, kFreqLow, hertz, "001#48V直流系统交流输入频率过低告警", false, 1},
  };
  EXPECT_EQ(log.all, expected);
}

TEST(AcValueTexts, UseTheStreamDefaultFormat) {
  AlarmInputs in = inputs_with_voltages(1234567.0f, 0.00001f, -0.1f, 100.0f, 0, 0);
  in.ac[0].f = 49.99f;
  in.ac[1].f = 60.0f;
  EXPECT_EQ(ac_voltage_text(in), "ua1:1.23457e+06 ub1:1e-05 uc1:-0.1 ua2:100 ub2:0 uc2:0");
  EXPECT_EQ(ac_frequency_text(in), "f1:49.99 f2:60");
}

struct VoltageCase {
  const char* name;
  AlarmInputs in;
  PhaseFlags phases;
  bool over, under, outage;
};

class AcVoltageAlarms : public AcAlarms, public ::testing::WithParamInterface<VoltageCase> {};

// condition_of() yields -1 for an alarm that was not reported, which equals neither false nor
// true. Each comparison therefore also proves that the alarm was reported.
TEST_P(AcVoltageAlarms, Conditions) {
  const VoltageCase& c = GetParam();
  run(c.in, c.phases);
  EXPECT_EQ(log.condition_of(kOver), c.over);
  EXPECT_EQ(log.condition_of(kUnder), c.under);
  EXPECT_EQ(log.condition_of(kOutage), c.outage);
}

const float kN = 230.0f;
const PhaseFlags kAll{true, true, true};
// The flag for phase a applies to both inputs: the cases below switch off ua1 as well as ua2 with
// it.
const PhaseFlags kNoA{false, true, true};

// The limits are strict: 280 V is not over and 150 V is not under, while the next float beyond
// each is. Under also needs a reading above 0.01, so six zeros give an outage alone, but six
// readings of 100 give both alarms. A single NaN among zeros prevents the outage, since
// comparisons with NaN are false. Disabled phases are left out of over and under but still count
// for the outage: 200 V on the disabled ua2 keeps it off, and six readings of 100 raise it with
// every phase disabled.
INSTANTIATE_TEST_SUITE_P(
    Phases, AcVoltageAlarms,
    ::testing::Values(
        VoltageCase{"Normal", inputs_with_voltages(kN, kN, kN, kN, kN, kN), kAll, false, false,
                    false},
        VoltageCase{"ExactlyAtOverLimit", inputs_with_voltages(kN, kN, kN, kN, kN, 280.0f), kAll,
                    false, false, false},
        VoltageCase{"JustAboveOverLimit",
                    inputs_with_voltages(kN, kN, kN, kN, kN, just_above(280.0f)), kAll, true, false,
                    false},
        VoltageCase{"ExactlyAtLowLimit",
                    inputs_with_voltages(150.0f, 150.0f, 150.0f, 150.0f, 150.0f, 150.0f), kAll,
                    false, false, false},
        VoltageCase{"JustBelowLowLimit",
                    inputs_with_voltages(kN, kN, kN, kN, just_below(150.0f), kN), kAll, false, true,
                    false},
        VoltageCase{"AllZero", inputs_with_voltages(0, 0, 0, 0, 0, 0), kAll, false, false, true},
        VoltageCase{"AllLow", inputs_with_voltages(100, 100, 100, 100, 100, 100), kAll, false, true,
                    true},
        // The float nearest 0.01 lies below the double 0.01.
        VoltageCase{"NearestFloatToLowerBound", inputs_with_voltages(0.01f, 0, 0, 0, 0, 0), kAll,
                    false, false, true},
        VoltageCase{"JustAboveLowerBound", inputs_with_voltages(just_above(0.01f), 0, 0, 0, 0, 0),
                    kAll, false, true, true},
        VoltageCase{"OverAndUnderAtOnce", inputs_with_voltages(300.0f, 100.0f, kN, kN, kN, kN),
                    kAll, true, true, false},
        VoltageCase{"NotANumber", inputs_with_voltages(kNaN, 0, 0, 0, 0, 0), kAll, false, false,
                    false},
        VoltageCase{"DisabledPhaseHigh", inputs_with_voltages(kN, kN, kN, 300.0f, kN, kN), kNoA,
                    false, false, false},
        VoltageCase{"DisabledPhaseLow", inputs_with_voltages(100.0f, kN, kN, kN, kN, kN), kNoA,
                    false, false, false},
        VoltageCase{"DisabledPhaseKeepsOutageOff", inputs_with_voltages(0, 0, 0, 200.0f, 0, 0),
                    kNoA, false, false, false},
        VoltageCase{"AllPhasesDisabledStillOut", inputs_with_voltages(100, 100, 100, 100, 100, 100),
                    PhaseFlags{false, false, false}, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FrequencyCase {
  const char* name;
  float f1, f2;
  bool high, low;
};

class AcFrequencyAlarms : public AcAlarms, public ::testing::WithParamInterface<FrequencyCase> {};

// All voltages stay at 230 V, so only the two frequencies vary between cases.
TEST_P(AcFrequencyAlarms, Conditions) {
  const FrequencyCase& c = GetParam();
  AlarmInputs in = inputs_with_voltages(kN, kN, kN, kN, kN, kN);
  in.ac[0].f = c.f1;
  in.ac[1].f = c.f2;
  run(in);
  EXPECT_EQ(log.condition_of(kFreqHigh), c.high);
  EXPECT_EQ(log.condition_of(kFreqLow), c.low);
}

// One input outside the window is enough, whichever it is: 50 and 56 Hz is high, 50 and 44 Hz is
// low. Exactly 55 or 45 Hz is still inside. A reading of 0 Hz is not treated as low, and NaN
// raises neither alarm.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AcFrequencyAlarms,
    ::testing::Values(FrequencyCase{"Normal", 50.0f, 50.0f, false, false},
                      FrequencyCase{"ExactlyAtHigh", 55.0f, 55.0f, false, false},
                      FrequencyCase{"FirstJustAboveHigh", just_above(55.0f), 50.0f, true, false},
                      FrequencyCase{"SecondAboveHigh", 50.0f, 56.0f, true, false},
                      FrequencyCase{"ExactlyAtLow", 45.0f, 45.0f, false, false},
                      FrequencyCase{"FirstJustBelowLow", just_below(45.0f), 50.0f, false, true},
                      FrequencyCase{"SecondBelowLow", 50.0f, 44.0f, false, true},
                      FrequencyCase{"ZeroIsNotLow", 0.0f, 0.0f, false, false},
                      FrequencyCase{"NotANumber", kNaN, kNaN, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With both thresholds read as 0, 50 Hz is above the high limit and not below the low one, so the
// high alarm is raised. The lookups also leave zero entries behind in the map.
TEST_F(AcAlarms, MissingFrequencyThresholdsCountAsZeroAndAreEntered) {
  thresholds.clear();
  AlarmInputs in = inputs_with_voltages(kN, kN, kN, kN, kN, kN);
  in.ac[0].f = 50.0f;
  run(in);
  EXPECT_EQ(log.condition_of(kFreqHigh), 1);
  EXPECT_EQ(log.condition_of(kFreqLow), 0);
  EXPECT_EQ(thresholds, (AlarmThresholds{{kFreqHigh, 0.0f}, {kFreqLow, 0.0f}}));
}

// The low-frequency threshold is needed only once a frequency is measured.
TEST_F(AcAlarms, LowFrequencyThresholdIsNotEnteredWhenNoFrequencyIsMeasured) {
  thresholds.clear();
  run(inputs_with_voltages(kN, kN, kN, kN, kN, kN));
  EXPECT_EQ(log.condition_of(kFreqHigh), 0);
  EXPECT_EQ(log.condition_of(kFreqLow), 0);
  // The high alarm looks up its threshold even at 0 Hz, and 0 > 0 is false, so only that entry
  // appears.
  EXPECT_EQ(thresholds, (AlarmThresholds{{kFreqHigh, 0.0f}}));
}

// If these entries were used, 230 V would be over the 100 V limit and under the 250 V ones. All
// three conditions staying off shows that they are ignored.
TEST_F(AcAlarms, VoltageLimitsAreFixed) {
  thresholds[kOver] = 100.0f;
  thresholds[kUnder] = 250.0f;
  thresholds[kOutage] = 250.0f;
  run(inputs_with_voltages(kN, kN, kN, kN, kN, kN));
  EXPECT_EQ(log.condition_of(kOver), 0);
  EXPECT_EQ(log.condition_of(kUnder), 0);
  EXPECT_EQ(log.condition_of(kOutage), 0);
}

// A missing level and a level of 0 have the same effect: no report. The zero voltages would
// otherwise raise the outage alarm, so its absence from the log comes from the level. The 50 Hz
// reading makes the one configured alarm look up its threshold.
TEST_F(AcAlarms, UnconfiguredAlarmsAreSkippedAndEnteredAtLevelZero) {
  levels = {{kUnder, 0}, {kFreqLow, 2}};
  thresholds.clear();
  AlarmInputs in = inputs_with_voltages(0, 0, 0, 0, 0, 0);
  in.ac[0].f = 50.0f;
  run(in);
  EXPECT_EQ(log.ids(), std::vector<std::string>{kFreqLow});
  EXPECT_EQ(levels,
            (AlarmLevels{{kOver, 0}, {kUnder, 0}, {kOutage, 0}, {kFreqHigh, 0}, {kFreqLow, 2}}));
  // A skipped alarm looks up no threshold.
  EXPECT_EQ(thresholds, (AlarmThresholds{{kFreqLow, 0.0f}}));
}

}  // namespace
