// Ways the simulated system can misbehave, and the rules that pick which
// answers misbehave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/model.h"

namespace sim {

enum class FaultKind {
  drop,         // no answer at all
  delay,        // the answer waits `ms` first
  bad_chksum,   // CHKSUM off by one
  bad_lchksum,  // LCHKSUM off by one
  wrong_adr,    // answer from address `value`
  rtn,          // answer with RTN `value` and no INFO
  noise,        // `noise` bytes before SOI
  split,        // the answer in `parts` writes, `gap_ms` apart
  wrong_cid1,   // answer with CID1 `value`
  cut,          // a frame cut off after `keep` characters, then the good one
};
constexpr std::size_t FAULT_KINDS = 10;

const char* fault_name(FaultKind k);
std::optional<FaultKind> fault_by_name(const std::string& name);

struct FaultRule {
  FaultKind kind = FaultKind::drop;
  std::optional<std::pair<uint8_t, uint8_t>> command;  // CID1, CID2; none: every command
  std::vector<unsigned> cycles;                        // empty: every cycle
  unsigned every = 1;                                  // every Nth command that matches
  unsigned ms = 0;
  unsigned gap_ms = 20;
  unsigned parts = 3;
  std::optional<uint8_t> value;  // RTN, ADR or CID1; ADR and CID1 have defaults
  std::optional<unsigned> keep;  // cut: characters after SOI; default half the frame
  Bytes noise{0xFF, 0x00, 0x20, 0x0D};
};

}  // namespace sim
