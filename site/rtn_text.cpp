/*
 * Puts an answer's RTN code into words and a byte into hex.
 */
#include "site/rtn_text.h"

#include <cstdio>

std::string rtn_meaning(uint8_t rtn) {
  switch (rtn) {
    case 0x00:
      return "normal";
    case 0x01:
      return "VER error";
    case 0x02:
      return "CHKSUM error";
    case 0x03:
      return "LCHKSUM error";
    case 0x04:
      return "CID2 invalid";
    case 0x05:
      return "command format error";
    case 0x06:
      return "invalid data";
    default:
      // Both ends belong to the range; 07H-7FH and F0H-FFH are undefined.
      return rtn >= 0x80 && rtn <= 0xEF ? "the maker's own code" : "undefined";
  }
}

std::string hex_h(unsigned byte) {
  char buf[8];
  // Only the low byte prints: 0x1A4 gives "A4H".
  std::snprintf(buf, sizeof buf, "%02XH", byte & 0xFF);
  return buf;
}
