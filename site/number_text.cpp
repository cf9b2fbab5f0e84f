#include "site/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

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
  // A float with up to three decimals, rounded as printf rounds (to nearest,
  // ties to even) from its exact value, which times 1000 is exact in double.
  if (digits >= 0 && digits <= 3 && std::fabs(v) < 1e9 &&
      static_cast<double>(static_cast<float>(v)) == v) {
    static const double SCALE[] = {1, 10, 100, 1000};
    const double m = std::fabs(v) * SCALE[digits];
    auto whole = static_cast<uint64_t>(m);
    const double rest = m - static_cast<double>(whole);
    if (rest > 0.5 || (rest == 0.5 && (whole & 1))) ++whole;
    char buf[32];
    char* p = buf;
    if (std::signbit(v)) *p++ = '-';
    char num[24];
    char* end = std::to_chars(num, num + sizeof num, whole).ptr;
    int n = static_cast<int>(end - num);
    if (n <= digits) {  // 0.05 with two digits: "5"
      *p++ = '0';
      if (digits) *p++ = '.';
      for (int k = n; k < digits; ++k) *p++ = '0';
      std::memcpy(p, num, static_cast<std::size_t>(n));
      p += n;
    } else {
      std::memcpy(p, num, static_cast<std::size_t>(n - digits));
      p += n - digits;
      if (digits) {
        *p++ = '.';
        std::memcpy(p, end - digits, static_cast<std::size_t>(digits));
        p += digits;
      }
    }
    out.append(buf, p);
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
