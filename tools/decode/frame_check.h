// What the frame layer makes of one frame, check by check: the header, LENID
// against the INFO characters received, LCHKSUM and CHKSUM found and
// expected, characters that are not hex, and the verdict of the host's
// frame codec itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/frame_codec.h"

struct FrameCheck {
  std::string body;        // the characters between SOI and EOI
  bool readable = false;   // VER, ADR, CID1, CID2 and LENGTH are hex
  std::string unreadable;  // why not

  uint8_t ver = 0, adr = 0, cid1 = 0;
  uint8_t cid2 = 0;  // RTN in an answer
  uint16_t lenid = 0;
  uint8_t lchksum_found = 0, lchksum_expected = 0;
  std::size_t info_chars = 0;    // characters between LENGTH and CHKSUM
  bool chksum_readable = false;  // the last four characters are hex
  uint16_t chksum_found = 0, chksum_expected = 0;
  std::optional<std::size_t> not_hex_at;  // first character (in body) of a pair that is not hex
  unsigned space_pairs = 0;               // pairs of raw spaces, read as 20H
  bool overflow = false;                  // longer than the largest frame: dropped before any check
  frame::Verdict verdict = frame::Verdict::length;
  std::vector<uint8_t> info;  // the INFO bytes, when the frame is accepted

  bool lenid_ok() const { return lenid % 2 == 0 && body.size() >= 16 && lenid == info_chars; }
  bool lchksum_ok() const { return lchksum_found == lchksum_expected; }
  bool chksum_ok() const { return chksum_readable && chksum_found == chksum_expected; }
  bool accepted() const { return readable && !overflow && verdict == frame::Verdict::ok; }
  // Why the frame layer drops it, e.g. "CHKSUM found FDB4, expected FDB3".
  std::string rejection() const;
};

FrameCheck check_frame(const std::string& body);
