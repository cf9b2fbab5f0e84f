/*
 * Maps fault kinds to names and back through one table.
 */
#include "sim/faults.h"

#include <string>

namespace sim {
namespace {

// Indexed by FaultKind, so the order must follow the enum; a slot left null would break the
// comparison in fault_by_name.
const char* const NAMES[FAULT_KINDS] = {"drop", "delay", "bad_chksum", "bad_lchksum", "wrong_adr",
                                        "rtn",  "noise", "split",      "wrong_cid1",  "cut"};

}  // namespace

const char* fault_name(FaultKind k) { return NAMES[static_cast<std::size_t>(k)]; }

std::optional<FaultKind> fault_by_name(const std::string& name) {
  for (std::size_t i = 0; i < FAULT_KINDS; ++i)
    if (name == NAMES[i]) return static_cast<FaultKind>(i);
  return std::nullopt;
}

}  // namespace sim
