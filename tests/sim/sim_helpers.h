// Helpers for the simulator's tests: command frames in, answer frames out,
// read back with the frame codec only (no INFO decoder is involved).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_codec.h"
#include "sim/simulator.h"
#include "tests/support/frames.h"

namespace simtest {

inline std::string command(uint8_t cid1, uint8_t cid2, const std::string& info_hex = "",
                           uint8_t adr = 1) {
  const std::vector<uint8_t> info = hex_bytes(info_hex);
  return frame::encode(0x20, adr, cid1, cid2, info.data(), info.size());
}

struct Answer {
  frame::Verdict verdict = frame::Verdict::length;
  uint8_t ver = 0, adr = 0, cid1 = 0, rtn = 0;
  std::vector<uint8_t> info;
};

// Every frame found in `text`, in order.
inline std::vector<Answer> answers_in(const std::string& text) {
  std::vector<Answer> out;
  frame::Assembler assembler;
  static uint8_t decoded[frame::MAX_DECODED];
  for (char c : text) {
    if (assembler.feed(static_cast<uint8_t>(c)) != frame::Assembler::Event::frame) continue;
    Answer a;
    a.verdict = frame::decode(assembler.body(), assembler.size(), decoded);
    if (a.verdict == frame::Verdict::ok) {
      a.ver = decoded[0];
      a.adr = decoded[1];
      a.cid1 = decoded[2];
      a.rtn = decoded[3];
      const std::size_t n = (decoded[4] | decoded[5] << 8) / 2;
      a.info.assign(decoded + frame::DECODED_HEADER, decoded + frame::DECODED_HEADER + n);
    }
    out.push_back(a);
  }
  return out;
}

inline std::string joined(const std::vector<sim::Write>& writes) {
  std::string all;
  for (const sim::Write& w : writes) all += w.bytes;
  return all;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s.push_back(' ');
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 0xF]);
  }
  return s;
}

// Spaces in an expected hex string are for reading only.
inline std::string hex_of(const std::string& spaced) { return hex(hex_bytes(spaced)); }

inline sim::Simulator simulator(const std::string& json) {
  return sim::Simulator(sim::parse_scenario(json, "test.json"));
}

// The one answer to one command.
inline Answer ask(sim::Simulator& s, uint8_t cid1, uint8_t cid2, const std::string& info = "") {
  const std::vector<Answer> all = answers_in(joined(s.feed(command(cid1, cid2, info))));
  return all.size() == 1 ? all[0] : Answer{};
}

}  // namespace simtest
