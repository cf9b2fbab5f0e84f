// How much history is kept: which records are stored and for how long.
// From `poll` options or from the "history" member of a site file.
// Self-contained: JsonCpp and the standard library.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <stdexcept>
#include <string>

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

// The ranges the values must fall in (poll's options check the same).
constexpr unsigned HISTORY_EVERY_MAX = 86400;
constexpr unsigned HISTORY_DAYS_MAX = 36500;
constexpr unsigned HISTORY_MAX_MB_MAX = 1048576;

// The "history" object of a site file: "file" (required, text), "every_s"
// (seconds, 0 to 86400), "days" (1 to 36500), "max_mb" (1 to 1048576).
// Unknown members and wrong types are refused with a one-line
// HistoryPolicyError naming `where` and the member, e.g.
// "site.json: history.days: must be a whole number from 1 to 36500, not -1".
HistoryPolicy parse_history_section(const Json::Value& section, const std::string& where);
