// One AC input part of the 40H/41H answer, for any capacity of the input's
// further values: the record has room for none, so the storing branch only
// exists for blocks that have the list.
#pragma once

#include <cstdint>
#include <ostream>

#include "protocol/byte_reader.h"
#include "protocol/decode_context.h"
#include "protocol/diagnostic_line.h"
#include "protocol/f32_field.h"

namespace protocol {

// a b c f | P | P x f32
template <class Reader, class Channel>
bool decode_ac_input(Reader& r, Channel& input, int i, std::ostream& out) {
  const unsigned char* a = r.f32(into(&input.a, Filler::equal_nonzero));
  if (a == nullptr) return false;
  put_f32_or(&input.a, a, NOT_SUPPLIED_ZERO);
  print_line(out, "a %x %x %x %x\n", a[0], a[1], a[2], a[3]);
  out << "parse40_41 acChannel.a is " << input.a << std::endl;

  const unsigned char* b = r.f32(into(&input.b, Filler::equal_nonzero));
  if (b == nullptr) return false;
  put_f32_or(&input.b, b, NOT_SUPPLIED_ZERO);
  const unsigned char* c = r.f32(into(&input.c, Filler::equal_nonzero));
  if (c == nullptr) return false;
  put_f32_or(&input.c, c, NOT_SUPPLIED_ZERO);
  const unsigned char* f = r.f32(into(&input.f, Filler::equal_nonzero));
  if (f == nullptr) return false;
  put_f32_or(&input.f, f, NOT_SUPPLIED_ZERO);

  uint8_t count;
  if (!r.u8(count, into(&input.p40_41_count))) return false;
  input.p40_41_count = count;
  if (count != Channel::P40_41_SIZE()) {
    out << "acChannel.p40_41_count " << static_cast<int>(count) << std::endl;
    return r.skip(4u * count, no_room("further values", i));
  }
  if constexpr (Channel::P40_41_SIZE() > 0) {
    const unsigned char* values = r.bytes(4u * count, into(&input.p40_41, Filler::equal_nonzero));
    if (values == nullptr) return false;
    for (int j = 0; j < count; ++j)
      put_f32_or(&input.p40_41[j], values + 4 * j, NOT_SUPPLIED_MINUS_TENTH);
  }
  return true;
}

}  // namespace protocol
