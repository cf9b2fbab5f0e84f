// What an answer's RTN byte means.
#pragma once

#include <cstdint>
#include <string>

// "normal", "CHKSUM error", ..., "the maker's own (80H-EFH)", "undefined".
std::string rtn_meaning(uint8_t rtn);
// "04H".
std::string hex_h(unsigned byte);
