// How much history is kept: which records are stored and for how long.
// From `poll` options or from the "history" member of a site file.
// Self-contained: JsonCpp and the standard library.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "site/section_options.h"

// A bad member of a "history" section; the text is one line that names it.
class HistoryPolicyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HistoryPolicy {
  std::string file;       // the SQLite file; empty: no history
  unsigned every_s = 60;  // a record per device at most this often; 0: every record
  unsigned days = 90;     // records older than this are pruned
  unsigned max_mb = 256;  // and the oldest while the file holds more than this

  uint64_t max_bytes() const { return uint64_t{max_mb} * 1024 * 1024; }
};

// Each member of a "history" section and poll's flag for it; the first row's
// flag turns the history on.
inline const SectionOption<HistoryPolicy> HISTORY_OPTIONS[] = {
    {"file", "--history", "FILE.db", FileMember<HistoryPolicy>{&HistoryPolicy::file}, 0, 0,
     "Store the records the driver saves in this SQLite file (see --history-every), and hand the "
     "newest of each device back to it at start",
     nullptr, "(the SQLite file to use)"},
    {"every_s", "--history-every", "SECONDS", &HistoryPolicy::every_s, 0, 86400,
     "Store a record per device at most every N seconds, and always the record of a cycle where "
     "an alarm started or ended or the link came back; 0: every record"},
    {"days", "--history-days", "DAYS", &HistoryPolicy::days, 1, 36500,
     "Prune records older than this many days"},
    {"max_mb", "--history-max-mb", "MB", &HistoryPolicy::max_mb, 1, 1048576,
     "Prune the oldest records while the file holds more than this many megabytes"},
};

// The "history" object of a site file, read with HISTORY_OPTIONS. Unknown
// members and wrong types are refused with a one-line HistoryPolicyError
// naming `where` and the member, e.g.
// "site.json: history.days: must be a whole number from 1 to 36500, not -1".
HistoryPolicy parse_history_section(const Json::Value& section, const std::string& where);
