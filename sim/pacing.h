// Time one character takes on a serial line: start bit, data bits, parity,
// stop bits; 10 bits for 8N1.
#pragma once

#include <chrono>

namespace sim {

constexpr std::chrono::nanoseconds char_time(unsigned baud, unsigned bits_per_char = 10) {
  return std::chrono::nanoseconds(baud == 0 ? 0 : 1000000000ULL * bits_per_char / baud);
}

}  // namespace sim
