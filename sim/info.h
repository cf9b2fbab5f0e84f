// INFO bytes of every answer the simulated system gives, built from the
// model. Each answer begins with DATAFLAG; the layouts are written out in
// info.cpp next to the code that builds them.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/model.h"

namespace sim {

// INFO bytes, with a mark on each byte that stands for a value not supplied.
struct Info {
  std::vector<uint8_t> bytes;
  std::vector<bool> filler;

  void u8(uint8_t b);
  void f32(const Value& v);
  void values(const Values& list);  // count byte, then the floats
  void list(const Bytes& list);     // count byte, then the bytes
  bool operator==(const Info& o) const { return bytes == o.bytes && filler == o.filler; }
  bool operator!=(const Info& o) const { return !(*this == o); }
};

namespace dataflag {
constexpr uint8_t states_changed = 0x10;
constexpr uint8_t alarms_changed = 0x01;
}  // namespace dataflag

Info ac_analog(const AcDistribution& ac, uint8_t flag);   // 40H/41H
Info ac_states(const AcDistribution& ac, uint8_t flag);   // 40H/43H
Info ac_alarms(const AcDistribution& ac, uint8_t flag);   // 40H/44H
Info rect_analog(const RectifierGroup& r, uint8_t flag);  // 41H/41H
Info rect_states(const RectifierGroup& r, uint8_t flag);  // 41H/43H
Info rect_alarms(const RectifierGroup& r, uint8_t flag);  // 41H/44H
Info dc_analog(const DcDistribution& dc, uint8_t flag);   // 42H/41H
Info dc_alarms(const DcDistribution& dc, uint8_t flag);   // 42H/44H

}  // namespace sim
