/*
 * Reports the condition as true unless an announced input has more than 120 V on each phase the
 * system has.
 */
#include "alarms/power_off_alarm.h"

#include <string>

namespace {
constexpr float LIVE_ABOVE_V = 120.0f;

bool input_live(const AcInputValues& input, PhaseFlags phases) {
  // An absent phase passes whatever its reading.
  return (!phases.a || input.a > LIVE_ABOVE_V) && (!phases.b || input.b > LIVE_ABOVE_V) &&
         (!phases.c || input.c > LIVE_ABOVE_V);
}
}  // namespace

void report_power_off_alarm(const AlarmInputs& in, PhaseFlags phases, const AlarmReporter& report) {
  // Stays false when no channel is announced, so the alarm then holds.
  bool powered = false;
  // The record holds two inputs whatever the answer announced.
  for (int i = 0; i < in.channel_count && i < 2; ++i) {
    if (input_live(in.ac[i], phases)) powered = true;
  }
  const std::string text = "输入电源中断告警";
  report(1, "PowerOff", "419415001", text, text, !powered, 100);
}
