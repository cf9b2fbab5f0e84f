// Upper-case hex of small numbers, for the tools' tables.
#pragma once

#include <cstdio>
#include <string>

namespace hex_text {

inline std::string digits(unsigned v, int width) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

inline std::string nibble(unsigned v) { return digits(v & 0xF, 1); }
inline std::string byte(unsigned v) { return digits(v & 0xFF, 2); }
inline std::string word(unsigned v) { return digits(v & 0xFFFF, 4); }

}  // namespace hex_text
