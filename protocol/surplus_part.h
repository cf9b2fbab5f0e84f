// A part of an analog answer beyond the record's blocks (a third AC input, a
// 41st rectifier): its leading values, a count and that many further floats,
// walked over so that what follows is still found, and stored nowhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/decode_context.h"

namespace protocol {

// `lead` bytes of leading values (what the tap calls `lead_what`), then
// count | count x f32, of the `part`-th input or rectifier.
template <class Reader>
bool skip_surplus_part(Reader& r, std::size_t lead, const char* lead_what, int part) {
  uint8_t count;
  return r.skip(lead, beyond(lead_what, part)) &&
         r.u8(count, beyond("further value count", part)) &&
         r.skip(4u * count, beyond("further values", part));
}

}  // namespace protocol
