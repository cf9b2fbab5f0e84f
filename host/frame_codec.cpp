/*
 * Builds and checks frames whose bytes travel as pairs of hex characters between SOI and EOI. On
 * the receiving side, Assembler::feed() collects the characters between the two marks without
 * verifying them, and decode() then checks such a body and turns it into bytes. Encoding and
 * decoding share the two checksum functions, so a change to either alters both directions.
 */
#include "host/frame_codec.h"

#include "host/hex_digits.h"

namespace frame {
namespace {

const char HEX[] = "0123456789ABCDEF";

// The frame layer's hex pair; the checksum counts the spaces as sent.
int hex_byte(const char* p) { return byte_chars(p[0], p[1]); }

char* put_hex(char* out, uint8_t b) {
  *out++ = HEX[b >> 4];
  *out++ = HEX[b & 0x0F];
  return out;
}

}  // namespace

// Makes the three digits of lenid and the result add up to a multiple of 16. For lenid 0x012 the
// sum is 3 and the result 13, so LENGTH becomes 0xD012. The outer % 16 turns 16 into 0, as for
// lenid 0.
uint8_t lchksum(uint16_t lenid) {
  unsigned sum = (lenid & 0xF) + (lenid >> 4 & 0xF) + (lenid >> 8 & 0xF);
  return static_cast<uint8_t>((16 - sum % 16) % 16);
}

// The two's complement of the character sum: adding the result to the sum gives 0 modulo 65536. It
// runs over the characters as sent, not the bytes they stand for.
uint16_t chksum(const char* chars, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<uint8_t>(chars[i]);
  return static_cast<uint16_t>(0x10000u - (sum & 0xFFFFu));
}

std::string encode(uint8_t ver, uint8_t adr, uint8_t cid1, uint8_t cid2, const uint8_t* info,
                   std::size_t info_len) {
  std::string s(frame_chars(info_len), '\0');
  encode_to(&s[0], ver, adr, cid1, cid2, info, info_len);
  return s;
}

std::size_t encode_to(char* out, uint8_t ver, uint8_t adr, uint8_t cid1, uint8_t cid2,
                      const uint8_t* info, std::size_t info_len) {
  // Longer info is cut off without notice; the return value tells how much was written. No
  // terminator is added.
  if (info_len > MAX_INFO) info_len = MAX_INFO;
  const auto lenid = static_cast<uint16_t>(info_len * 2);
  const auto length = static_cast<uint16_t>(lchksum(lenid) << 12 | lenid);
  char* p = out;
  *p++ = static_cast<char>(SOI);
  for (uint8_t b : {ver, adr, cid1, cid2}) p = put_hex(p, b);
  p = put_hex(p, static_cast<uint8_t>(length >> 8));
  p = put_hex(p, static_cast<uint8_t>(length & 0xFF));
  for (std::size_t i = 0; i < info_len; ++i) p = put_hex(p, info[i]);
  // The sum leaves out SOI and stops before the checksum's own characters.
  const uint16_t sum = chksum(out + 1, static_cast<std::size_t>(p - out - 1));
  p = put_hex(p, static_cast<uint8_t>(sum >> 8));
  p = put_hex(p, static_cast<uint8_t>(sum & 0xFF));
  *p++ = static_cast<char>(EOI);
  return static_cast<std::size_t>(p - out);
}

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::ok:
      return "ok";
    case Verdict::length:
      return "LENGTH";
    case Verdict::not_hex:
      return "not hex";
    case Verdict::lchksum:
      return "LCHKSUM";
    case Verdict::chksum:
      return "CHKSUM";
  }
  return "?";
}

// Takes the body without SOI and EOI. `out` needs room for DECODED_HEADER plus lenid / 2 bytes and
// is valid only after Verdict::ok: info bytes are stored before the checksum is compared, so a
// failure can leave some behind.
Verdict decode(const char* body, std::size_t n, uint8_t* out) {
  if (n < HEADER_CHARS + CHKSUM_CHARS) return Verdict::length;
  int header[6];
  for (int i = 0; i < 6; ++i) {
    header[i] = hex_byte(body + 2 * i);
    if (header[i] < 0) return Verdict::not_hex;
  }
  const auto length = static_cast<uint16_t>(header[4] << 8 | header[5]);
  const auto lenid = static_cast<uint16_t>(length & 0x0FFF);
  // Two characters make a byte, so an odd lenid cannot be right. Matching n here also keeps the
  // reads below inside the body.
  if ((lenid & 1) != 0 || n != HEADER_CHARS + lenid + CHKSUM_CHARS) return Verdict::length;
  if ((length >> 12) != lchksum(lenid)) return Verdict::lchksum;
  for (std::size_t i = 0; i < lenid / 2; ++i) {
    const int b = hex_byte(body + HEADER_CHARS + 2 * i);
    if (b < 0) return Verdict::not_hex;
    out[DECODED_HEADER + i] = static_cast<uint8_t>(b);
  }
  const std::size_t summed = HEADER_CHARS + lenid;
  const int sum_hi = hex_byte(body + summed);
  const int sum_lo = hex_byte(body + summed + 2);
  if (sum_hi < 0 || sum_lo < 0) return Verdict::not_hex;
  if (static_cast<uint16_t>(sum_hi << 8 | sum_lo) != chksum(body, summed)) return Verdict::chksum;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(header[i]);
  // Stored low byte first, unlike on the line, and still counting characters rather than info
  // bytes.
  out[4] = static_cast<uint8_t>(lenid & 0xFF);
  out[5] = static_cast<uint8_t>(lenid >> 8);
  return Verdict::ok;
}

// Counts the characters still needed up to and including EOI, and is never 0. Until the header is
// complete it assumes empty info. With lenid 18 and 20 characters held, the body is 12 + 18 + 4 =
// 34, so 15 are missing.
std::size_t Assembler::chars_missing() const {
  if (state_ != State::body) return frame_chars(0);
  if (n_ < HEADER_CHARS) return HEADER_CHARS - n_ + CHKSUM_CHARS + 1;
  unsigned length = 0;  // LENGTH: the last four characters of the header
  for (std::size_t i = HEADER_CHARS - 4; i < HEADER_CHARS; ++i) {
    const int d = hex::digit(body_[i]);
    if (d < 0) return 1;  // unreadable: it fails its checks character by character
    length = length << 4 | static_cast<unsigned>(d);
  }
  const std::size_t body = HEADER_CHARS + (length & 0x0FFFU) + CHKSUM_CHARS;
  return n_ < body ? body - n_ + 1 : 1;
}

Assembler::Event Assembler::feed(uint8_t byte) {
  // SOI restarts collection in any state, so a frame that lost its end does not swallow the next
  // one.
  if (byte == SOI) {
    const bool cut = state_ == State::body && n_ > 0;
    state_ = State::body;
    n_ = 0;
    in_noise_ = false;
    return cut ? Event::cut : Event::none;
  }
  if (state_ == State::hunt) {
    if (in_noise_) return Event::none;
    in_noise_ = true;  // one event per run of noise
    return Event::noise;
  }
  // Tested before the size limit, so a body of exactly MAX_BODY_CHARS still completes. The
  // characters stay in body_ until the next SOI resets n_.
  if (byte == EOI) {
    state_ = State::hunt;
    return Event::frame;
  }
  if (n_ == MAX_BODY_CHARS) {
    reset();
    in_noise_ = true;  // the rest of the oversized frame is not noise again
    return Event::overflow;
  }
  body_[n_++] = static_cast<char>(byte);
  return Event::none;
}

// Two spaces count as the byte 0x20; other pairs go to hex::byte, and decode() takes a negative
// result as not hex.
int byte_chars(char high, char low) {
  if (high == ' ' && low == ' ') return 0x20;
  return hex::byte(high, low);
}

}  // namespace frame
