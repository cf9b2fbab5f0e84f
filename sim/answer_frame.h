// Writes one answer frame, SOI to EOI, with the checksums right unless asked
// to break one of them.
#pragma once

#include <cstdint>
#include <string>

#include "sim/info.h"
#include "sim/model.h"

namespace sim {

struct AnswerHeader {
  uint8_t ver = 0x20;
  uint8_t adr = 1;
  uint8_t cid1 = 0;
  uint8_t rtn = 0;
};

struct Breakage {
  bool lchksum = false;  // LCHKSUM off by one; CHKSUM still matches the characters sent
  bool chksum = false;   // CHKSUM off by one
};

// Throws std::length_error for more INFO than a frame holds.
// Filler bytes go out as "20" or, with Filler::spaces, as two raw spaces.
std::string answer_frame(const AnswerHeader& h, const Info& info, Filler filler,
                         Breakage breakage = {});

}  // namespace sim
