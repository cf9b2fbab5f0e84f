// The power systems the benchmarks run against, built with the simulator's
// model and INFO encoder: so every answer is one a real system would send,
// and no decoder output is typed in by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/info.h"
#include "sim/model.h"
#include "sim/scenario.h"

namespace bench {

struct Shape {
  int ac_inputs = 2;
  int rectifiers = 40;  // each with 4 further values, 1 state, 4 alarms
  int screens = 2;      // each with full M, N and P lists, behind a count byte
};

sim::Model make_model(const Shape& shape);
sim::Scenario make_scenario(const Shape& shape);

// One answer as the poll cycle meets it.
struct Answer {
  const char* name;  // "40H/41H"
  uint8_t cid1;
  std::vector<uint8_t> info;  // DATAFLAG first
  std::string frame;          // SOI to EOI
};

// The eight data answers of a full first cycle, DATAFLAG 0.
std::vector<Answer> answers(const Shape& shape);

// Characters a 9600 bit/s 8N1 line takes, in microseconds.
inline double line_us(double chars) { return chars * 10.0 / 9600.0 * 1e6; }

// The device configuration the benchmarks use: AC and DC on, the DC layout
// found from the first answer.
const char* device_config_json();

}  // namespace bench
