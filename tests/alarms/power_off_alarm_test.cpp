/*
 * Checks the single power-off alarm, which is raised when no announced input is live. Each case
 * combines six voltages, phase flags and an announced input count, makes one call and compares the
 * whole report, so its fixed level, ids, texts and number are checked every time.
 */
#include "alarms/power_off_alarm.h"

#include <gtest/gtest.h>

#include "tests/alarms/report_log.h"

namespace {

struct PowerOffCase {
  const char* name;
  int channel_count;
  AlarmInputs in;
  PhaseFlags phases;
  bool alarm;
};

const PhaseFlags kAll{true, true, true};

// Works on its own copy of the readings. The count is narrowed to eight bits, so cases must stay
// within 0 to 255.
AlarmInputs with_count(AlarmInputs in, int count) {
  in.channel_count = static_cast<uint8_t>(count);
  return in;
}

class PowerOffAlarm : public ::testing::TestWithParam<PowerOffCase> {};

// Exactly one report is expected whether or not the condition holds. The alarm text also serves as
// the value text, and the two ids differ.
TEST_P(PowerOffAlarm, ReportsWhetherAnyInputIsLive) {
  const PowerOffCase& c = GetParam();
  ReportLog log;
  report_power_off_alarm(with_count(c.in, c.channel_count), c.phases, log.reporter());
  const std::string text = "输入电源中断告警";
  ASSERT_EQ(log.all.size(), 1u);
  EXPECT_EQ(log.all[0], (Reported{1, "PowerOff", "419415001", text, text, c.alarm, 100}));
}

const float kLive = 230.0f;

// An input is live when each enabled phase is above 120 V: exactly 120 or NaN on one phase makes
// it dead. With all phases disabled nothing can fail, so the input counts as live even at 0 V.
// Inputs beyond the announced count are ignored, and a count of 0 always alarms. Counts of 3 and
// 255 check that a number larger than the inputs held still gives a result based on those two.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PowerOffAlarm,
    ::testing::Values(
        PowerOffCase{"NoInputAnnounced", 0, inputs_with_voltages(kLive, kLive, kLive, 0, 0, 0),
                     kAll, true},
        PowerOffCase{"FirstInputLive", 1, inputs_with_voltages(kLive, kLive, kLive, 0, 0, 0), kAll,
                     false},
        PowerOffCase{"PhaseExactlyAtLimit", 1, inputs_with_voltages(kLive, 120.0f, kLive, 0, 0, 0),
                     kAll, true},
        PowerOffCase{"PhaseJustAboveLimit", 1,
                     inputs_with_voltages(kLive, just_above(120.0f), kLive, 0, 0, 0), kAll, false},
        PowerOffCase{"PhaseNotANumber", 1, inputs_with_voltages(kLive, kLive, kNaN, 0, 0, 0), kAll,
                     true},
        PowerOffCase{"DeadPhaseDisabled", 1, inputs_with_voltages(0, kLive, kLive, 0, 0, 0),
                     PhaseFlags{false, true, true}, false},
        PowerOffCase{"AllPhasesDisabled", 1, inputs_with_voltages(0, 0, 0, 0, 0, 0),
                     PhaseFlags{false, false, false}, false},
        PowerOffCase{"OnlySecondInputLive", 2, inputs_with_voltages(0, 0, 0, kLive, kLive, kLive),
                     kAll, false},
        PowerOffCase{"SecondInputLiveButNotAnnounced", 1,
                     inputs_with_voltages(0, 0, 0, kLive, kLive, kLive), kAll, true},
        PowerOffCase{"MoreInputsAnnouncedThanHeld", 255, inputs_with_voltages(0, 0, 0, 0, 0, 0),
                     kAll, true},
        PowerOffCase{"MoreInputsAnnouncedSecondLive", 3,
                     inputs_with_voltages(0, 0, 0, kLive, kLive, kLive), kAll, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
