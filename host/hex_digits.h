// Reading ASCII hex: the one digit reader of the frame codec, the decode
// tool, the simulator's command side and scenario files, and the test and
// benchmark helpers.
#pragma once

namespace hex {

// The value of one hex digit of either case; -1 for any other character.
constexpr int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of two hex digits, high first; -1 when either is not a digit.
constexpr int byte(char high, char low) {
  const int h = digit(high), l = digit(low);
  return h < 0 || l < 0 ? -1 : h << 4 | l;
}

}  // namespace hex
