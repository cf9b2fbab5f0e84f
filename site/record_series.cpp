/*
 * Turns a series name into a parsed key and reads the value that key picks out of a record.
 * parse_series_field does the text work once, so a caller going through many records keeps its
 * SeriesField and pays only for the switch in series_value. The channel capacities that build the
 * name list also bound the parser.
 */
#include "site/record_series.h"

#include <cmath>
#include <cstring>

namespace {

// "rc12" -> 12; 0 when the text is not rcN with N in 1..capacity.
int numbered(const std::string& name, const char* prefix, int capacity) {
  const std::size_t n = std::char_traits<char>::length(prefix);
  // At most two characters may follow the prefix, so v stays below 100 and cannot overflow.
  if (name.compare(0, n, prefix) != 0 || name.size() <= n || name.size() > n + 2) return 0;
  int v = 0;
  for (std::size_t i = n; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    v = v * 10 + (name[i] - '0');
  }
  // A leading zero is refused, so a rectifier has one spelling: "rc7" gives 7, "rc07" gives 0.
  return v >= 1 && v <= capacity && name[n] != '0' ? v : 0;
}

const std::vector<std::string>& names_of_series() {
  // Stored summaries name a field by its position here, so inserting a name before others or
  // changing AC_CHANNEL_CAPACITY would shift the meaning of those already written.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v = {"dc_voltage", "dc_current", "dc2_voltage", "dc2_current"};
    for (int i = 1; i <= AC_CHANNEL_CAPACITY; ++i)
      for (const char* p : {"a", "b", "c", "f"}) v.push_back("ac" + std::to_string(i) + "_" + p);
    v.push_back("rc_value");
    for (int i = 1; i <= RC_CHANNEL_CAPACITY; ++i) v.push_back("rc" + std::to_string(i));
    return v;
  }();
  return names;
}

}  // namespace

const std::vector<std::string>& series_names() { return names_of_series(); }

SeriesField parse_series_field(const std::string& name) {
  SeriesField f;
  f.name = name;
  if (name == "dc_voltage" || name == "dc_current" || name == "dc2_voltage" ||
      name == "dc2_current") {
    f.kind = name[2] == '2' ? SeriesField::dc2 : SeriesField::dc;
    f.part = name.back() == 'e' ? 'v' : 'i';  // voltage / current
  } else if (name == "rc_value") {
    f.kind = SeriesField::rc_value;
  } else if (name.size() == 5 && name.compare(0, 2, "ac") == 0 && name[3] == '_' &&
             name[2] >= '1' && name[2] - '0' <= AC_CHANNEL_CAPACITY &&
             std::string("abcf").find(name[4]) != std::string::npos) {
    f.kind = SeriesField::ac;
    f.index = name[2] - '0';
    f.part = name[4];
  } else if (const int k = numbered(name, "rc", RC_CHANNEL_CAPACITY)) {
    f.kind = SeriesField::rc;
    f.index = k;
  }
  // A name that fits no form keeps kind none, for which series_value returns false.
  return f;
}

bool series_value(const ravo36k_419_Data_t& r, const SeriesField& f, double& out) {
  float v = 0;
  switch (f.kind) {
    case SeriesField::none:
      return false;
    case SeriesField::dc2:
      if (!dc_screen_present(r.dc2)) return false;
      v = f.part == 'v' ? float{r.dc2.voltage} : float{r.dc2.current};
      break;
    case SeriesField::dc:
      v = f.part == 'v' ? float{r.dc.voltage} : float{r.dc.current};
      break;
    case SeriesField::rc_value:
      v = r.rc_value;
      break;
    case SeriesField::ac: {
      // An index from parse_series_field is 1-based and within the array, so the record's count is
      // the only bound left to check.
      if (f.index > r.channel_count) return false;
      const ac_channel_t& c = r.acChannel[f.index - 1];
      v = f.part == 'a'   ? float{c.a}
          : f.part == 'b' ? float{c.b}
          : f.part == 'c' ? float{c.c}
                          : float{c.f};
      break;
    }
    case SeriesField::rc:
      if (f.index > r.rc_count) return false;
      v = r.rcChannel[f.index - 1].value;
      break;
  }
  out = v;
  // A NaN or infinity has already been stored in out by now, so out counts only after a true
  // return.
  return std::isfinite(out);
}

bool series_value(const ravo36k_419_Data_t& r, const std::string& name, double& out) {
  return series_value(r, parse_series_field(name), out);
}

bool known_series(const std::string& name) {
  for (const std::string& n : series_names())
    if (n == name) return true;
  return false;
}

// Looks at the bytes of the whole screen, so a -0.0, whose sign bit is set, counts as present.
bool dc_screen_present(const dc_screen_t& screen) {
  unsigned char bytes[sizeof screen];
  std::memcpy(bytes, &screen, sizeof screen);
  for (unsigned char b : bytes)
    if (b) return true;
  return false;
}
