// Instants of the history: integer UTC milliseconds since the epoch, and
// the local wall-clock texts people type and older files hold. Local times
// are read in the machine's zone (TZ); a wall-clock time that occurs twice
// (clocks set back) or not at all (clocks set forward) is resolved by a
// stated rule, never by chance.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// "YYYY-MM-DD HH:MM:SS" fields without a zone.
struct WallTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The instants (seconds) at which the machine's zone shows `w`: none in a
// gap, two at a fold (earlier first). `gap_instant` is, for a gap, the
// instant of the change (the clocks jumped over `w` then).
struct LocalInstants {
  int count = 0;
  int64_t first = 0;
  int64_t second = 0;
  int64_t gap_instant = 0;
};
LocalInstants local_instants(const WallTime& w);

// Parses "YYYY-MM-DD HH:MM:SS" exactly; false otherwise.
bool parse_wall_time(const std::string& text, WallTime& out);

// Old files kept local texts. Each is converted once, in the order the
// records were written: at a fold the first occurrence is taken unless that
// would put the record before the device's previous one, then the second;
// a text in a gap (never written by a running clock) is taken as the
// moment of the change. Texts that do
// not parse keep the previous instant of the device (nothing is reordered).
class LocalTextConverter {
 public:
  int64_t to_ms(const std::string& device, const std::string& text);

 private:
  std::map<std::string, int64_t> previous_;
};

// "2026-12-18T10:15:00.000Z": how the tool shows an instant.
std::string utc_text(int64_t ms);
// "2026-12-18 11:15:00" in the machine's zone.
std::string local_text(int64_t ms);
// "+01:00" style offset of the machine's zone at an instant, and its abbreviation.
std::string zone_of(int64_t ms);

// A --since/--until value: "YYYY-MM-DD[( |T)HH:MM[:SS[.fff]]]" local, or
// with "Z" or an offset ("+01:00", "+0100", "-05"). `until` takes in the
// whole of a day, minute or second given without the smaller units
// (its last millisecond). Returns false with `error` set for a bad text;
// `note` says how an ambiguous or missing local time was taken.
bool parse_time_bound(const std::string& text, bool until, int64_t& ms, std::string& error,
                      std::string& note);

// "2026-12-18 11:15:00+01:00": local time with its offset (`sep` between
// date and time), unambiguous at a fold.
std::string local_text_with_offset(int64_t ms, char sep = ' ');
