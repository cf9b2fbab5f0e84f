/*
 * Turns hex text into bytes and answer fields into an encoded frame.
 */
#include "tests/support/frames.h"

#include <cctype>
#include <stdexcept>

#include "host/frame_codec.h"
#include "host/hex_digits.h"

std::vector<uint8_t> hex_bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (hex::digit(c) >= 0) digits.push_back(c);
  // Counted after other characters are dropped, so spacing does not separate bytes: "1 2" is the
  // single byte 12H, and "1 23" throws.
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex: " + hex);
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(hex::byte(digits[i], digits[i + 1])));
  return out;
}

std::string answer_frame(uint8_t cid1, const std::vector<uint8_t>& info, uint8_t adr, uint8_t rtn,
                         uint8_t ver) {
  return frame::encode(ver, adr, cid1, rtn, info.data(), info.size());
}
