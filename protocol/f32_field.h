// Storing received floats into the packed record. The record's floats sit at
// odd offsets, so they are written byte-wise through the member's address and
// never through a float pointer or reference.
#pragma once

#include <cstring>

#include "protocol/decode_context.h"

namespace protocol {

// What a field holds when the power system fills it with four equal non-zero
// bytes (for example 20H 20H 20H 20H) because it does not supply the value.
constexpr float NOT_SUPPLIED_ZERO = 0.0f;
constexpr float NOT_SUPPLIED_MINUS_TENTH = -0.1f;  // bit pattern BDCCCCCDH

inline bool all_equal(const unsigned char* b) {
  return b[1] == b[0] && b[2] == b[0] && b[3] == b[0];
}

inline bool not_supplied(const unsigned char* b) { return b[0] != 0 && all_equal(b); }

// Whether these four bytes are a filler under the rule.
inline bool is_filler(const unsigned char* b, Filler rule) {
  switch (rule) {
    case Filler::equal_nonzero:
      return not_supplied(b);
    case Filler::equal_any:
      return all_equal(b);
    default:
      return false;
  }
}

// The four bytes as received: the first becomes the least significant.
inline void put_f32(void* field, const unsigned char* bytes) { std::memcpy(field, bytes, 4); }

inline void put_f32(void* field, float value) { std::memcpy(field, &value, 4); }

// The bytes as received, or the substitute when they are a filler under the rule.
inline void put_f32_or(void* field, const unsigned char* bytes, float substitute,
                       Filler rule = Filler::equal_nonzero) {
  if (is_filler(bytes, rule))
    put_f32(field, substitute);
  else
    put_f32(field, bytes);
}

inline float f32_value(const unsigned char* bytes) {
  float value;
  std::memcpy(&value, bytes, 4);
  return value;
}

}  // namespace protocol
