/*
 * Converts between wall-clock text and instants counted from the Unix epoch. Inbound text is split
 * into calendar fields, counted as if it were UTC, then corrected by an explicit offset or by the
 * machine's zone, where one local time can match no instant, one or two. Outbound, an instant is
 * broken down by the C library and printed. The one state kept between calls is the converter's
 * last instant per device, so each device's texts must be given to it in the order they were
 * recorded.
 */
#include "store/history_time.h"

#include <cstdio>
#include <ctime>

namespace {

// Years are counted from March, so a leap day falls at the end of its year and shifts no other
// month. For 1970-01-01 the year becomes 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097
// + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Howard Hinnant's algorithm: days since 1970-01-01 in the proleptic Gregorian calendar.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads the fields as if they were UTC. Subtracting a zone's offset from the result gives the real
// instant.
int64_t naive_seconds(const WallTime& w) {
  return days_from_civil(w.year, w.month, w.day) * 86400 + w.hour * 3600 + w.minute * 60 + w.second;
}

long offset_at(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_gmtoff;
}

bool valid_date(int y, int m, int d) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Reads exactly n digits, with no sign or space allowed. The length check comes first, so callers
// may ask beyond the end of a short text. On failure `out` can hold a partial number.
bool digits(const std::string& s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::string format(int64_t ms, bool utc, const char* pattern) {
  // Rounds down, not toward zero: -1 ms belongs to second -1, which utc_text then completes with
  // .999.
  const int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

// "+01:00": the zone's offset at an instant (whole minutes).
std::string offset_text(int64_t ms) {
  const long off = offset_at(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  // The remainder keeps the hours to two digits, whatever the offset. For -19800 seconds this is
  // 330, printed as -05:30.
  const int a = static_cast<int>((off < 0 ? -off : off) / 60) % (100 * 60);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', a / 60, a % 60);
  return buf;
}

}  // namespace

// Finds the instants at which local clocks show this time: one normally, two in an hour repeated
// when clocks go back (the earlier in `first`), none in an hour skipped when they go forward. With
// none, `gap_instant` holds the change itself.
LocalInstants local_instants(const WallTime& w) {
  const int64_t naive = naive_seconds(w);
  // A zone changes its offset at most once in two days: the offsets a day
  // either side are the only candidates.
  const long before = offset_at(naive - 86400);
  const long after = offset_at(naive + 86400);
  LocalInstants r;
  for (long off : {before, after}) {
    const int64_t t = naive - off;
    // A candidate counts only if its offset is really in force at the instant it yields. At a
    // change from +1 to +2 hours, a skipped 02:30 gives 00:30 UTC and 01:30 UTC, and both fail
    // here.
    if (offset_at(t) != off) continue;
    // Away from a change both offsets are equal and give the same instant, which must count once.
    if (r.count == 1 && r.first == t) continue;
    (r.count == 0 ? r.first : r.second) = t;
    ++r.count;
  }
  if (r.count == 2 && r.second < r.first) std::swap(r.first, r.second);
  if (r.count == 0) {
    // In a gap: the instant of the change, the first whose offset is the new one.
    int64_t lo = naive - after, hi = naive - before;
    // `lo` lies before the change and `hi` at or after it, so halving the span ends on the first
    // second with the new offset.
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (offset_at(mid) == after)
        hi = mid;
      else
        lo = mid + 1;
    }
    r.gap_instant = lo;
  }
  return r;
}

bool parse_wall_time(const std::string& text, WallTime& w) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return false;
  // Second 60, a leap second, is accepted and carries into the next minute.
  return digits(text, 0, 4, w.year) && digits(text, 5, 2, w.month) && digits(text, 8, 2, w.day) &&
         digits(text, 11, 2, w.hour) && digits(text, 14, 2, w.minute) &&
         digits(text, 17, 2, w.second) && valid_date(w.year, w.month, w.day) && w.hour < 24 &&
         w.minute < 60 && w.second < 61;
}

int64_t LocalTextConverter::to_ms(const std::string& device, const std::string& text) {
  auto prev = previous_.find(device);
  WallTime w;
  // Unreadable text takes the device's previous instant, or 0 if there is none, and leaves the
  // stored one unchanged.
  if (!parse_wall_time(text, w)) return prev == previous_.end() ? 0 : prev->second;
  const LocalInstants li = local_instants(w);
  int64_t t = li.gap_instant;
  if (li.count >= 1) t = li.first;
  // In a repeated hour, the second reading is taken only when the first would step back in time:
  // 02:10 after 02:50 must be the second 02:10.
  if (li.count == 2 && prev != previous_.end() && t * 1000 < prev->second) t = li.second;
  const int64_t ms = t * 1000;
  previous_[device] = ms;
  return ms;
}

std::string utc_text(int64_t ms) {
  char frac[8];
  // The double remainder keeps the milliseconds in 0 to 999 for instants before 1970.
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(((ms % 1000) + 1000) % 1000));
  return format(ms, true, "%Y-%m-%dT%H:%M:%S") + frac + "Z";
}

std::string local_text(int64_t ms) { return format(ms, false, "%Y-%m-%d %H:%M:%S"); }

std::string zone_of(int64_t ms) { return format(ms, false, "%Z") + " " + offset_text(ms); }

// `unit` is the span the text leaves open, and an `until` bound reaches its last millisecond:
// 12:30 becomes 12:30:59.999. On failure `error` is set and `ms` is left untouched.
bool parse_time_bound(const std::string& text, bool until, int64_t& ms, std::string& error,
                      std::string& note) {
  error.clear();
  note.clear();
  const std::string shape =
      "a time YYYY-MM-DD[ HH:MM[:SS[.fff]]] (local), or with Z or an offset such as +01:00";
  WallTime w;
  std::size_t at = 0;
  if (!digits(text, 0, 4, w.year) || text.size() < 10 || text[4] != '-' ||
      !digits(text, 5, 2, w.month) || text[7] != '-' || !digits(text, 8, 2, w.day) ||
      !valid_date(w.year, w.month, w.day)) {
    error = "must be " + shape + ", not " + text.substr(0, 40);
    return false;
  }
  at = 10;
  int64_t unit = 86400 * 1000LL;  // what an `until` takes in beyond the stated time
  int millis = 0;
  if (at < text.size() && (text[at] == ' ' || text[at] == 'T')) {
    if (!digits(text, at + 1, 2, w.hour) || text.size() < at + 6 || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, w.minute) || w.hour > 23 || w.minute > 59) {
      error = "must be " + shape + ", not " + text.substr(0, 40);
      return false;
    }
    at += 6;
    unit = 60 * 1000;
    if (at < text.size() && text[at] == ':') {
      if (!digits(text, at + 1, 2, w.second) || w.second > 59) {
        error = "must be " + shape + ", not " + text.substr(0, 40);
        return false;
      }
      at += 3;
      unit = 1000;
      if (at < text.size() && text[at] == '.') {
        std::size_t n = 0;
        while (at + 1 + n < text.size() && text[at + 1 + n] >= '0' && text[at + 1 + n] <= '9') ++n;
        if (n == 0 || n > 3 || !digits(text, at + 1, n, millis)) {
          error = "must be " + shape + ", not " + text.substr(0, 40);
          return false;
        }
        // Scales a short fraction to milliseconds: ".5" is 500 with a unit of 100, so as `until`
        // it reaches .599.
        for (std::size_t k = n; k < 3; ++k) millis *= 10;
        at += 1 + n;
        unit = n == 3 ? 1 : n == 2 ? 10 : 100;
      }
    }
  }
  const int64_t naive = naive_seconds(w);
  int64_t secs = 0;
  if (at == text.size() && until && unit == 86400 * 1000LL) {
    // A local day can be 23 or 25 hours long: it ends where the next one begins.
    const std::time_t next = static_cast<std::time_t>(naive + 86400);
    std::tm tm{};
    gmtime_r(&next, &tm);
    WallTime n;
    n.year = tm.tm_year + 1900;
    n.month = tm.tm_mon + 1;
    n.day = tm.tm_mday;
    const LocalInstants li = local_instants(n);
    ms = (li.count == 0 ? li.gap_instant : li.first) * 1000 - 1;
    return true;
  }
  if (at == text.size()) {
    const LocalInstants li = local_instants(w);
    if (li.count == 0) {
      secs = li.gap_instant;
      note = text + " does not exist in local time (the clocks were set forward); taken as the " +
             "moment of the change, " + utc_text(secs * 1000);
    } else if (li.count == 2) {
      // A bound that occurs twice widens the range: since the first, until the second.
      secs = until ? li.second : li.first;
      note = text + " occurs twice in local time (the clocks were set back); taken as the " +
             (until ? "second, " : "first, ") + utc_text(secs * 1000) +
             "; give an offset or Z to choose";
    } else {
      secs = li.first;
    }
  } else if (text.size() == at + 1 && text[at] == 'Z') {
    secs = naive;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh = 0, om = 0;
    const std::string z = text.substr(at + 1);
    const bool ok = (z.size() == 2 && digits(z, 0, 2, oh)) ||
                    (z.size() == 4 && digits(z, 0, 2, oh) && digits(z, 2, 2, om)) ||
                    (z.size() == 5 && z[2] == ':' && digits(z, 0, 2, oh) && digits(z, 3, 2, om));
    // A bare date takes Z but no numeric offset.
    if (!ok || oh > 23 || om > 59 || unit == 86400 * 1000LL) {
      error = "must be " + shape + ", not " + text.substr(0, 40);
      return false;
    }
    // The sign covers the minutes too: -05:30 is -19800 seconds, which puts the instant later than
    // the stated time.
    const int64_t off = (oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
    secs = naive - off;
  } else {
    error = "must be " + shape + ", not " + text.substr(0, 40);
    return false;
  }
  ms = secs * 1000 + millis + (until ? unit - 1 : 0);
  return true;
}

// The offset tells the two passes of a repeated hour apart. With a space or T as `sep`,
// parse_time_bound can read the text back, to the second.
std::string local_text_with_offset(int64_t ms, char sep) {
  return format(ms, false, "%Y-%m-%d") + sep + format(ms, false, "%H:%M:%S") + offset_text(ms);
}
