// The simulated power system: what it would report on the line. Lists carry
// their own length, which becomes the count byte in front of them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace sim {

// A float the system reports, or one it cannot supply (sent as 20H fillers).
struct Value {
  float v = 0.0F;
  bool supplied = true;
  // Bit for bit: a NaN equals itself, so it never counts as a change.
  bool operator==(const Value& o) const {
    return supplied == o.supplied && (!supplied || std::memcmp(&v, &o.v, sizeof v) == 0);
  }
};

using Bytes = std::vector<uint8_t>;
using Values = std::vector<Value>;

struct AcInput {
  Value a, b, c, f;
  Values p40_41;  // user-defined values
  uint8_t a_alarm = 0, b_alarm = 0, c_alarm = 0, f_alarm = 0;
  Bytes switch_alarms;  // fuse and switch alarms
  Bytes p40_44;         // user-defined alarms
};

struct AcDistribution {
  std::vector<AcInput> inputs;
  Value ac_a, ac_b, ac_c;  // the three values after the inputs
  Bytes airlock;           // circuit breaker states
  Bytes p40_43;            // user-defined states
  uint8_t ac_a_alarm = 0, ac_b_alarm = 0, ac_c_alarm = 0;
};

struct Rectifier {
  Value value;
  Values p41_41;  // user-defined values
  std::array<uint8_t, 3> state{};
  Bytes p41_43;  // user-defined states
  uint8_t alarm = 0;
  Bytes p41_44;  // user-defined alarms
};

struct RectifierGroup {
  Value rc_value;  // the group value in front of the rectifier count
  std::vector<Rectifier> modules;
};

struct DcScreen {
  Value voltage, current;
  Values m, n, p;
  uint8_t alarm = 0;
  Bytes alert_m, alert_p;
};

struct DcDistribution {
  bool count_byte = true;  // a screen count byte follows DATAFLAG
  std::vector<DcScreen> screens;
};

// How a value that is not supplied goes on the line: as the hex digits "20"
// per byte, or as two raw spaces per byte, as some devices do.
enum class Filler { hex, spaces };

struct Model {
  uint8_t address = 1;
  uint8_t version = 0x20;
  // RTN 01H to a command in another VER, except "get protocol version".
  bool check_version = false;
  Filler filler = Filler::hex;
  std::optional<AcDistribution> ac;  // absent: the system has no such group
  std::optional<RectifierGroup> rectifiers;
  std::optional<DcDistribution> dc;
};

}  // namespace sim
