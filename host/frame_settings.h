// The frame layer's settings, declared once: the keys PMBusProtocol reads at
// the top level of a device configuration, with default, range and meaning.
// The frame layer reads them leniently (a value it cannot use keeps the
// default); a tool checks them strictly at start with frame_setting_problem.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "host/sitehost_api.h"

struct FrameSetting {
  const char* key;
  unsigned default_value;
  unsigned min;
  unsigned max;
  const char* unit;  // as the range is written in messages and tables, e.g. "ms"
  const char* meaning;
};

// A number, or decimal text, within [min, max].
inline constexpr FrameSetting FRAME_SETTINGS[] = {
    {"address", 1, 0, 255, "", "the system's ADR"},
    // Below 50 ms no answer can start; beyond a minute the line is as good as dead.
    {"first_byte_timeout_ms", 1000, 50, 60000, "ms",
     "how long to wait for the first byte of an answer"},
    {"byte_timeout_ms", 500, 50, 60000, "ms",
     "how long a gap between two bytes of an answer may last"},
    // 0 sends the next command at once, as if a late answer could not come.
    {"quiet_gap_ms", 500, 0, 60000, "ms",
     "how long the line must stay silent after a time-out before the next command "
     "(default: byte_timeout_ms); what arrives meanwhile is counted as late"},
};

constexpr const FrameSetting& frame_setting(const char* key) {
  for (const FrameSetting& s : FRAME_SETTINGS)
    if (std::string_view(s.key) == key) return s;
  throw "no such frame-layer setting";  // a compile-time error where constant-evaluated
}

// The setting as the frame layer takes it: the configured value when `config`
// holds a usable one, else the default.
SITEHOST_API unsigned frame_setting_value(const Json::Value& config, const FrameSetting& s);
// True when `config` holds a usable value for `s`, stored in `out`.
SITEHOST_API bool read_frame_setting(const Json::Value& config, const FrameSetting& s,
                                     unsigned& out);
// "" when `config` lacks the key or holds a usable value; otherwise what is
// wrong, e.g. `"byte_timeout_ms" must be a whole number from 50 to 60000 ms, got 0`.
SITEHOST_API std::string frame_setting_problem(const Json::Value& config, const FrameSetting& s);
// The range as tables and messages show it: "0-255", "50-60000 ms".
SITEHOST_API std::string frame_setting_range(const FrameSetting& s);
