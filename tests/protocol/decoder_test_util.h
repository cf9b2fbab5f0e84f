// Shared helpers of the decoder tests: every decoder runs over a heap copy of
// exactly the answer's bytes, so AddressSanitizer reports any read past them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/ac_decoders.h"
#include "protocol/dc_decoders.h"
#include "protocol/decode_context.h"
#include "protocol/record.h"
#include "protocol/rectifier_decoders.h"
#include "tests/support/frames.h"

namespace decoder_test {

using Ctx = protocol::DecodeContext;
using Decoder = std::function<int(ravo36k_419_Data_t&, const unsigned char*, int, const Ctx&)>;

// The DC decoders on screen 1 with the default factor 1.
inline int dc41(ravo36k_419_Data_t& rec, const unsigned char* data, int len, const Ctx& ctx) {
  return protocol::parse42_41(rec.dc, 1, data, len, ctx);
}
inline int dc44(ravo36k_419_Data_t& rec, const unsigned char* data, int len, const Ctx& ctx) {
  return protocol::parse42_44(rec.dc, data, len, ctx);
}

// The lines a stream was given.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// A heap block of exactly the answer's size.
struct ExactBuffer {
  explicit ExactBuffer(const std::vector<uint8_t>& bytes)
      : data(new unsigned char[bytes.size()]), len(static_cast<int>(bytes.size())) {
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  std::unique_ptr<unsigned char[]> data;
  int len;
};

inline int decode_exact(const Decoder& decode, ravo36k_419_Data_t& rec,
                        const std::vector<uint8_t>& bytes, const Ctx& ctx) {
  ExactBuffer buffer(bytes);
  return decode(rec, buffer.data.get(), buffer.len, ctx);
}

// Decodes with the diagnostic lines out of the way.
inline int quietly(const Decoder& decode, ravo36k_419_Data_t& rec,
                   const std::vector<uint8_t>& bytes) {
  protocol::DiscardStream out;
  return decode_exact(decode, rec, bytes, {&out});
}

struct Decoded {
  int result;
  std::vector<std::string> lines;
};

// Decodes `hex` and returns the result with the lines written to stdout.
inline Decoded run(const Decoder& decode, ravo36k_419_Data_t& rec, const std::string& hex) {
  const std::vector<uint8_t> bytes = hex_bytes(hex);
  std::ostringstream out;
  const int result = decode_exact(decode, rec, bytes, {&out});
  return {result, lines_of(out.str())};
}

// A float as it travels: four hex bytes, least significant first.
inline std::string f32_hex(float v) {
  unsigned char b[4];
  std::memcpy(b, &v, 4);
  char text[12];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X ", b[0], b[1], b[2], b[3]);
  return text;
}

inline std::string repeat(const std::string& hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex + " ";
  return out;
}

inline std::string hex_byte(int v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X ", v & 0xFF);
  return text;
}

// Packed floats are read by value: no reference binds to them.
inline float value(float v) { return v; }
inline uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// A record whose every byte holds OLD_BYTE, so "kept" reads as OLD.
constexpr uint8_t OLD_BYTE = 0x5A;
constexpr uint32_t OLD = 0x5A5A5A5Au;
inline ravo36k_419_Data_t old_record() {
  ravo36k_419_Data_t rec;
  std::memset(static_cast<void*>(&rec), OLD_BYTE, sizeof rec);
  return rec;
}

constexpr uint32_t MINUS_TENTH_BITS = 0xBDCCCCCDu;
constexpr uint32_t FILLER_BITS = 0x20202020u;  // 20H 20H 20H 20H stored as received
const std::string FILLER = "20202020 ";

using Check = std::function<void(const ravo36k_419_Data_t&)>;

struct Case {
  const char* name;
  std::string hex;
  int result;
  std::vector<std::string> lines;  // checked when not empty
  Check check;
};

inline void run_cases(const Decoder& decode, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ravo36k_419_Data_t rec = old_record();
    const Decoded out = run(decode, rec, c.hex);
    EXPECT_EQ(out.result, c.result);
    if (!c.lines.empty()) {
      EXPECT_EQ(out.lines, c.lines);
    }
    c.check(rec);
  }
}

}  // namespace decoder_test
