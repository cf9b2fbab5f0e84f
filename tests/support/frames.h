// Builds answer frames for tests: correct LCHKSUM and CHKSUM unless a case
// breaks one field on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> hex_bytes(const std::string& hex);  // "01 0A ff" or "010Aff"

// An answer frame: VER ADR CID1 RTN INFO, SOI to EOI.
std::string answer_frame(uint8_t cid1, const std::vector<uint8_t>& info, uint8_t adr = 1,
                         uint8_t rtn = 0, uint8_t ver = 0x20);
