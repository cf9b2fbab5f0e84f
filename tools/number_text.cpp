#include "tools/number_text.h"

#include <charconv>
#include <cmath>

void append_uint(std::string& out, uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_fixed(std::string& out, double v, int digits) {
  // Spelled as printf spells the values that are no numbers.
  if (std::isnan(v)) {
    out += std::signbit(v) ? "-nan" : "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[352];  // the widest double in fixed notation, with its fraction
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  out.append(buf, r.ptr);
}

void append_hex_byte(std::string& out, unsigned v) {
  static const char HEX[] = "0123456789ABCDEF";
  out += HEX[v >> 4 & 0xF];
  out += HEX[v & 0xF];
  out += 'H';
}
