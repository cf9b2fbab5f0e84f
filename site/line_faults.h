// The kinds of rejected frames, as a field engineer reads them.
#pragma once

#include <cstdint>
#include <string>

#include "host/line_counters.h"

struct RejectionKind {
  const char* name;
  uint64_t LineCounters::*field;
};

// Every kind of rejected frame, one counter each.
constexpr RejectionKind LINE_REJECTIONS[] = {
    {"noise", &LineCounters::noise},
    {"cut", &LineCounters::cut},
    {"overflow", &LineCounters::overflow},
    {"not_hex", &LineCounters::not_hex},
    {"length", &LineCounters::length},
    {"lchksum", &LineCounters::lchksum},
    {"chksum", &LineCounters::chksum},
    {"wrong_adr", &LineCounters::wrong_adr},
    {"unexpected_cid1", &LineCounters::unexpected_cid1},
    {"unsolicited", &LineCounters::unsolicited},
    {"late", &LineCounters::late},
};

// The kinds seen, e.g. "chksum 1, noise 2"; empty when there were none.
inline std::string rejected_kinds(const LineCounters& c) {
  std::string s;
  for (const RejectionKind& k : LINE_REJECTIONS)
    if (c.*k.field)
      s += std::string(s.empty() ? "" : ", ") + k.name + " " + std::to_string(c.*k.field);
  return s;
}
