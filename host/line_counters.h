// What one device saw on its line: one counter per kind of failure, so a
// wiring fault can be told from a protocol mismatch.
#pragma once

#include <array>
#include <cstdint>

struct LineCounters {
  uint64_t frames_sent = 0;
  uint64_t answers_accepted = 0;
  uint64_t noise = 0;     // runs of bytes outside any frame (no SOI)
  uint64_t cut = 0;       // frame restarted by a new SOI before its EOI
  uint64_t overflow = 0;  // frame longer than the largest legal one
  uint64_t not_hex = 0;
  uint64_t length = 0;  // odd LENID or LENID not matching the frame
  uint64_t lchksum = 0;
  uint64_t chksum = 0;
  uint64_t wrong_adr = 0;
  uint64_t unexpected_cid1 = 0;
  uint64_t unsolicited = 0;  // good frame while no command awaited it
  uint64_t superseded = 0;   // answer to an older command, consumed undelivered
  uint64_t late = 0;         // bytes in the quiet gap after a time-out, dropped (per gap)
  uint64_t timeouts = 0;
  uint64_t completed_cycles = 0;
  uint64_t last_cycle_ms = 0;
  std::array<uint64_t, 256> rtn{};  // answers per RTN value

  uint64_t rejections() const {
    return noise + cut + overflow + not_hex + length + lchksum + chksum + wrong_adr +
           unexpected_cid1 + unsolicited + late;
  }
};
