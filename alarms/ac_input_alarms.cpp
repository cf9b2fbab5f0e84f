#include "alarms/ac_input_alarms.h"

#include <sstream>

namespace {
constexpr float OVER_VOLTAGE_V = 280.0f;
constexpr float LOW_VOLTAGE_V = 150.0f;
// Below this a value is taken as "not measured" rather than as low; the
// comparison is made in double precision.
constexpr double MEASURED_ABOVE = 0.01;

const char* const ID_OVER_VOLTAGE = "220600120010";
const char* const ID_UNDER_VOLTAGE = "220600130010";
const char* const ID_OUTAGE = "220600140010";
const char* const ID_FREQUENCY_HIGH = "220600160010";
const char* const ID_FREQUENCY_LOW = "220600170010";

struct Phase {
  float volts;
  bool enabled;
};

// ua1 ub1 uc1 ua2 ub2 uc2, the order in which the phases are tested.
struct Phases {
  Phase p[6];
};

Phases phases_of(const AlarmInputs& in, PhaseFlags flags) {
  Phases out{};
  for (int i = 0; i < 2; ++i) {
    out.p[3 * i + 0] = {in.ac[i].a, flags.a};
    out.p[3 * i + 1] = {in.ac[i].b, flags.b};
    out.p[3 * i + 2] = {in.ac[i].c, flags.c};
  }
  return out;
}

bool any_over_voltage(const Phases& ph) {
  for (const Phase& p : ph.p) {
    if (p.enabled && p.volts > OVER_VOLTAGE_V) return true;
  }
  return false;
}

bool any_under_voltage(const Phases& ph) {
  for (const Phase& p : ph.p) {
    if (p.enabled && static_cast<double>(p.volts) > MEASURED_ABOVE && p.volts < LOW_VOLTAGE_V)
      return true;
  }
  return false;
}

// The phase flags play no part: a disabled phase that carries voltage still
// shows the input is not out.
bool all_out(const Phases& ph) {
  for (const Phase& p : ph.p) {
    if (!(p.volts < LOW_VOLTAGE_V)) return false;
  }
  return true;
}
}  // namespace

std::vector<std::string> ac_input_alarm_ids() {
  return {ID_OVER_VOLTAGE, ID_UNDER_VOLTAGE, ID_OUTAGE, ID_FREQUENCY_HIGH, ID_FREQUENCY_LOW};
}

std::string ac_voltage_text(const AlarmInputs& in) {
  std::ostringstream os;
  os << "ua1:" << in.ac[0].a << " ub1:" << in.ac[0].b << " uc1:" << in.ac[0].c
     << " ua2:" << in.ac[1].a << " ub2:" << in.ac[1].b << " uc2:" << in.ac[1].c;
  return os.str();
}

std::string ac_frequency_text(const AlarmInputs& in) {
  std::ostringstream os;
  os << "f1:" << in.ac[0].f << " f2:" << in.ac[1].f;
  return os.str();
}

void report_ac_input_alarms(const AlarmInputs& in, PhaseFlags flags, AlarmLevels& levels,
                            AlarmThresholds& thresholds, const AlarmReporter& report) {
  const Phases ph = phases_of(in, flags);
  const std::string volts = ac_voltage_text(in);
  report_configured_alarm(ID_OVER_VOLTAGE, "001#48V直流系统交流输入电压过高告警", volts, levels,
                          report, [&] { return any_over_voltage(ph); });
  report_configured_alarm(ID_UNDER_VOLTAGE, "001#48V直流系统交流输入电压过低告警", volts, levels,
                          report, [&] { return any_under_voltage(ph); });
  report_configured_alarm(ID_OUTAGE, "001#48V直流系统交流输入停电告警", volts, levels, report,
                          [&] { return all_out(ph); });

  const float f1 = in.ac[0].f;
  const float f2 = in.ac[1].f;
  const std::string hertz = ac_frequency_text(in);
  // Each comparison looks its threshold up; a missing one is entered as 0.
  const std::string high = ID_FREQUENCY_HIGH;
  report_configured_alarm(high, "001#48V直流系统交流输入频率过高告警", hertz, levels, report,
                          [&] { return f1 > thresholds[high] || f2 > thresholds[high]; });
  const std::string low = ID_FREQUENCY_LOW;
  report_configured_alarm(low, "001#48V直流系统交流输入频率过低告警", hertz, levels, report, [&] {
    return (static_cast<double>(f1) > MEASURED_ABOVE && f1 < thresholds[low]) ||
           (static_cast<double>(f2) > MEASURED_ABOVE && f2 < thresholds[low]);
  });
}
