// What the alarm checks read, copied out of the packed record so that no
// reference into it is ever held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct AcInputValues {
  float a = 0.0f;  // phase voltages, V
  float b = 0.0f;
  float c = 0.0f;
  float f = 0.0f;  // frequency, Hz
};

struct AlarmInputs {
  uint8_t channel_count = 0;  // AC inputs the last analog answer announced
  AcInputValues ac[2];
  float dc_voltage = 0.0f;  // DC bus voltage of the first screen, V
};

// Which phases the power system has; a missing phase takes no part in the
// per-phase checks.
struct PhaseFlags {
  bool a = true;
  bool b = true;
  bool c = true;
};

// One alarm condition for the host: level, two identifying texts, the values
// behind the decision, the alarm text, the condition and a number.
using AlarmReporter = std::function<void(
    int level, const std::string& id1, const std::string& id2, const std::string& value_text,
    const std::string& alarm_text, bool condition, unsigned short number)>;

template <class Record>
AlarmInputs alarm_inputs_from(const Record& record) {
  AlarmInputs in;
  in.channel_count = record.channel_count;
  for (int i = 0; i < 2; ++i) {
    in.ac[i].a = record.acChannel[i].a;
    in.ac[i].b = record.acChannel[i].b;
    in.ac[i].c = record.acChannel[i].c;
    in.ac[i].f = record.acChannel[i].f;
  }
  in.dc_voltage = record.dc.voltage;
  return in;
}
