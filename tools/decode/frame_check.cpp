/*
 * Splits a frame body into its header, INFO and checksum, and records what was found next to what
 * was expected. check_frame works these parts out itself, so they can still be shown for a frame
 * that fails, and leaves the verdict to frame::decode. INFO bytes are kept only when that verdict
 * is ok. rejection() later turns the stored result into one line and needs nothing but the
 * FrameCheck.
 */
#include "tools/decode/frame_check.h"

#include <cstdio>

#include "host/frame_codec.h"
#include "host/hex_digits.h"
#include "site/hex_text.h"

namespace {

// One byte from two characters as the frame codec reads them; -1 when not hex.
int pair_at(const std::string& s, std::size_t at, unsigned* spaces = nullptr) {
  // A pair cut short by the end of the body counts as not hex.
  if (at + 1 >= s.size()) return -1;
  if (s[at] == ' ' && s[at + 1] == ' ') {
    if (spaces) ++*spaces;
    return 0x20;
  }
  return frame::byte_chars(s[at], s[at + 1]);
}

// The first character of the pair, or the single character, that is not hex.
std::size_t bad_char(const std::string& s, std::size_t at) {
  // Expects a pair that already failed: if the first character is a digit or a space, the second
  // is blamed untested. For "4G" at 12 the result is 13.
  return hex::digit(s[at]) < 0 && s[at] != ' ' ? at : at + 1;
}

}  // namespace

std::string FrameCheck::rejection() const {
  // These two tests must precede the switch: in both cases the codec was never run, and verdict
  // still holds its initial value, length.
  if (!readable) return unreadable;
  if (overflow)
    return "longer than the largest frame (" + std::to_string(body.size()) + " characters)";
  switch (verdict) {
    case frame::Verdict::ok:
      return "";
    case frame::Verdict::length:
      return "LENGTH: LENID " + std::to_string(lenid) + ", " + std::to_string(info_chars) +
             " INFO characters received";
    case frame::Verdict::not_hex: {
      // Positions are stored from 0 and shown from 1.
      const std::size_t at = not_hex_at.value_or(0);
      return "not hex: character " + std::to_string(at + 1) + " '" +
             (at < body.size() ? std::string(1, body[at]) : std::string()) + "'";
    }
    case frame::Verdict::lchksum:
      return "LCHKSUM found " + hex_text::nibble(lchksum_found) + ", expected " +
             hex_text::nibble(lchksum_expected);
    case frame::Verdict::chksum:
      return "CHKSUM found " + hex_text::word(chksum_found) + ", expected " +
             hex_text::word(chksum_expected);
  }
  return "";
}

FrameCheck check_frame(const std::string& body) {
  FrameCheck c;
  c.body = body;
  const std::size_t n = body.size();
  // Only the header is required here, so a body that ends before its CHKSUM still gets its header
  // fields filled in; the message names the full minimum.
  if (n < frame::HEADER_CHARS) {
    c.unreadable = "too short for a frame: " + std::to_string(n) + " characters, at least " +
                   std::to_string(frame::HEADER_CHARS + frame::CHKSUM_CHARS) + " needed";
    return c;
  }
  int header[6];
  for (std::size_t i = 0; i < 6; ++i) {
    header[i] = pair_at(body, 2 * i, &c.space_pairs);
    if (header[i] < 0) {
      const std::size_t at = bad_char(body, 2 * i);
      c.unreadable =
          "not hex: character " + std::to_string(at + 1) + " '" + body[at] + "' in the header";
      c.not_hex_at = at;
      return c;
    }
  }
  c.readable = true;
  c.ver = static_cast<uint8_t>(header[0]);
  c.adr = static_cast<uint8_t>(header[1]);
  c.cid1 = static_cast<uint8_t>(header[2]);
  c.cid2 = static_cast<uint8_t>(header[3]);
  // The top four bits are LCHKSUM and the low twelve LENID: bytes E0H 02H give E002H, so LCHKSUM
  // is EH and LENID 2.
  const unsigned length = static_cast<unsigned>(header[4] << 8 | header[5]);
  c.lenid = static_cast<uint16_t>(length & 0x0FFF);
  c.lchksum_found = static_cast<uint8_t>(length >> 12);
  c.lchksum_expected = frame::lchksum(c.lenid);
  c.overflow = n > frame::MAX_BODY_CHARS;
  if (n >= frame::HEADER_CHARS + frame::CHKSUM_CHARS) {
    c.info_chars = n - frame::HEADER_CHARS - frame::CHKSUM_CHARS;
    // Runs on through the CHKSUM characters and does not stop at a bad pair: the first one is kept
    // while space pairs are still counted.
    for (std::size_t at = frame::HEADER_CHARS; at + 1 < n; at += 2) {
      if (pair_at(body, at, &c.space_pairs) < 0 && !c.not_hex_at) c.not_hex_at = bad_char(body, at);
    }
    const std::size_t sum_at = n - frame::CHKSUM_CHARS;
    // No counter is passed, since the loop above already counted these pairs.
    const int hi = pair_at(body, sum_at), lo = pair_at(body, sum_at + 2);
    // With an odd length the last four characters do not line up with the pairs counted from the
    // start.
    c.chksum_readable = hi >= 0 && lo >= 0 && (n % 2 == 0);
    if (c.chksum_readable) c.chksum_found = static_cast<uint16_t>(hi << 8 | lo);
    c.chksum_expected = frame::chksum(body.data(), sum_at);
  }
  // The codec writes to a fixed buffer, so an overlong body never reaches it. LENID counts
  // characters, hence half as many INFO bytes.
  if (!c.overflow) {
    uint8_t decoded[frame::MAX_DECODED];
    c.verdict = frame::decode(body.data(), n, decoded);
    if (c.verdict == frame::Verdict::ok)
      c.info.assign(decoded + frame::DECODED_HEADER, decoded + frame::DECODED_HEADER + c.lenid / 2);
  }
  return c;
}
