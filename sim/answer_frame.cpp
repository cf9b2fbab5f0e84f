/*
 * Builds the frame as text in sending order, each header byte as two uppercase hex digits. The
 * length field needs the INFO size up front and the closing checksum needs the characters before
 * it, so the string is filled strictly front to back.
 */
#include "sim/answer_frame.h"

#include <stdexcept>

#include "host/frame_codec.h"

namespace sim {
namespace {

const char HEX[] = "0123456789ABCDEF";

void put_hex(std::string& s, uint8_t b) {
  s.push_back(HEX[b >> 4]);
  s.push_back(HEX[b & 0x0F]);
}

}  // namespace

std::string answer_frame(const AnswerHeader& h, const Info& info, Filler filler,
                         Breakage breakage) {
  // Scenarios are checked for this when read; a model built in code is not.
  if (info.bytes.size() > frame::MAX_INFO)
    throw std::length_error("answer of " + std::to_string(info.bytes.size()) +
                            " INFO bytes does not fit in one frame");
  // Counts characters, not bytes: 3 INFO bytes give 6, whether they go out as digits or as spaces.
  const auto lenid = static_cast<uint16_t>(info.bytes.size() * 2);
  uint8_t lchk = frame::lchksum(lenid);
  // The mask keeps the result within four bits, so 0x0F becomes 0.
  if (breakage.lchksum) lchk = static_cast<uint8_t>((lchk + 1) & 0x0F);
  const auto length = static_cast<uint16_t>(lchk << 12 | lenid);

  std::string s(1, static_cast<char>(frame::SOI));
  for (uint8_t b : {h.ver, h.adr, h.cid1, h.rtn}) put_hex(s, b);
  put_hex(s, static_cast<uint8_t>(length >> 8));
  put_hex(s, static_cast<uint8_t>(length & 0xFF));
  for (std::size_t i = 0; i < info.bytes.size(); ++i) {
    if (filler == Filler::spaces && info.filler[i])
      s.append("  ");
    else
      put_hex(s, info.bytes[i]);
  }
  // Skips SOI, and must run before its own digits are appended.
  uint16_t sum = frame::chksum(s.data() + 1, s.size() - 1);
  if (breakage.chksum) ++sum;
  put_hex(s, static_cast<uint8_t>(sum >> 8));
  put_hex(s, static_cast<uint8_t>(sum & 0xFF));
  s.push_back(static_cast<char>(frame::EOI));
  return s;
}

}  // namespace sim
