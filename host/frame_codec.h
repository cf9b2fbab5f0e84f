// YD/T 1363.3 frames: SOI, ASCII-hex VER ADR CID1 CID2|RTN LENGTH INFO CHKSUM,
// EOI. Encoding of commands, checksums, and decoding of one received frame
// body into the decoded layout the device reads through frame_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/sitehost_api.h"

namespace frame {

constexpr uint8_t SOI = 0x7E;
constexpr uint8_t EOI = 0x0D;
constexpr std::size_t HEADER_CHARS = 12;  // VER ADR CID1 CID2 LENGTH
constexpr std::size_t CHKSUM_CHARS = 4;
constexpr std::size_t MAX_LENID = 4094;  // largest even 12-bit LENID
constexpr std::size_t MAX_BODY_CHARS = HEADER_CHARS + MAX_LENID + CHKSUM_CHARS;
constexpr std::size_t MAX_INFO = MAX_LENID / 2;
// Decoded layout: VER ADR CID1 RTN, LENID little-endian, INFO.
constexpr std::size_t DECODED_HEADER = 6;
constexpr std::size_t MAX_DECODED = DECODED_HEADER + MAX_INFO;

// Characters of a whole frame, SOI to EOI, with `info_len` INFO bytes.
constexpr std::size_t frame_chars(std::size_t info_len) {
  return 1 + HEADER_CHARS + 2 * (info_len < MAX_INFO ? info_len : MAX_INFO) + CHKSUM_CHARS + 1;
}
constexpr std::size_t MAX_FRAME_CHARS = frame_chars(MAX_INFO);

// (-(sum of LENID's three nibbles)) mod 16.
SITEHOST_API uint8_t lchksum(uint16_t lenid);
// (-(sum of the ASCII codes)) mod 65536.
SITEHOST_API uint16_t chksum(const char* chars, std::size_t n);

// A whole frame, SOI to EOI, upper-case hex. cid2 is RTN for an answer.
SITEHOST_API std::string encode(uint8_t ver, uint8_t adr, uint8_t cid1, uint8_t cid2,
                                const uint8_t* info, std::size_t info_len);
// The same frame written to `out`, which has room for frame_chars(info_len)
// characters; returns how many were written. Allocates nothing.
SITEHOST_API std::size_t encode_to(char* out, uint8_t ver, uint8_t adr, uint8_t cid1, uint8_t cid2,
                                   const uint8_t* info, std::size_t info_len);

// One byte of a frame from its two characters, as the codec reads it: hex of
// either case, or two raw spaces for 20H; -1 otherwise.
SITEHOST_API int byte_chars(char high, char low);

enum class Verdict { ok, length, not_hex, lchksum, chksum };

SITEHOST_API const char* verdict_name(Verdict v);

// Decodes the characters between SOI and EOI into `out` (at least
// MAX_DECODED bytes). A pair of raw spaces reads as the byte 20H.
SITEHOST_API Verdict decode(const char* body, std::size_t n, uint8_t* out);

// Discards bytes until SOI, restarts at every SOI, caps a body at its
// largest legal length.
class SITEHOST_API Assembler {
 public:
  enum class Event { none, frame, noise, cut, overflow };

  Event feed(uint8_t byte);
  void reset() {
    state_ = State::hunt;
    n_ = 0;
    in_noise_ = false;
  }
  const char* body() const { return body_; }
  std::size_t size() const { return n_; }
  // Characters the frame being assembled still needs to reach its EOI, at the
  // least: the header's LENGTH says how many once it is in; a whole shortest
  // frame between frames; 1 once LENGTH is unreadable.
  std::size_t chars_missing() const;

 private:
  enum class State { hunt, body };
  State state_ = State::hunt;
  bool in_noise_ = false;
  std::size_t n_ = 0;
  char body_[MAX_BODY_CHARS];
};

}  // namespace frame
