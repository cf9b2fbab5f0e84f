/*
 * Decides whether a request may be answered, before any history is read. host_allowed accepts or
 * refuses a Host header, and parse_history_query turns the parameters into a SeriesRequest or
 * returns the reason for refusing. The latter first checks all parameters for name, repetition,
 * length and control characters, and only then reads them as device, range and fields against the
 * snapshot. Nothing is kept between calls.
 */
#include "web/request_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can be,
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_address(const std::string& h) {
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

// Unix seconds: digits with an optional fraction, 1970 to 9999.
bool parse_time(const std::string& s, double& out) {
  // For "1700000000.5" the whole part is "1700000000" and the fraction "5". Checking digits by
  // hand keeps out forms strtod would take, such as a sign, an exponent, hex or "nan"; "5." and
  // ".5" are refused too.
  const auto dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  if (whole.empty() || whole.size() > 12 ||
      whole.find_first_not_of("0123456789") != std::string::npos)
    return false;
  if (dot != std::string::npos) {
    const std::string frac = s.substr(dot + 1);
    if (frac.empty() || frac.size() > 9 ||
        frac.find_first_not_of("0123456789") != std::string::npos)
      return false;
  }
  out = std::strtod(s.c_str(), nullptr);
  // Twelve digits can still exceed the limit, as 999999999999 does. `out` has been written by
  // then, so it means nothing after a false.
  return out >= 0 && out <= LATEST_TIME;
}

}  // namespace

bool host_allowed(const std::string& host, const std::vector<std::string>& names,
                  const std::string& machine_name) {
  std::string h = host;
  if (!h.empty() && h[0] == '[') {
    // "[::1]:8080" splits into the address "::1" and the rest ":8080"; the rest may be empty or a
    // colon with digits.
    const auto close = h.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = h.substr(close + 1);
    if (!rest.empty() &&
        (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos))
      return false;
    return is_address(h.substr(1, close - 1));
  }
  // The last colon is taken as the start of a port, so an IPv6 address needs its brackets: a bare
  // "::1" would be cut to ":".
  const auto colon = h.rfind(':');
  if (colon != std::string::npos) {
    if (h.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
    h = h.substr(0, colon);
  }
  if (!h.empty() && h.back() == '.') h.pop_back();  // a fully qualified name
  // Without this an empty host would match an empty machine name or an empty entry in `names`.
  if (h.empty()) return false;
  h = lower(h);
  if (h == "localhost" || is_address(h) || h == lower(machine_name)) return true;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return lower(n) == h; });
}

std::string parse_history_query(const QueryParams& params, const SiteSnapshot& site, double now,
                                SeriesRequest& out) {
  static const char* const KNOWN[] = {"device", "from", "to", "fields"};
  std::string device, from, to, fields;
  // Same order as KNOWN: the index found there selects both the slot and the `seen` flag, so the
  // two lists must change together.
  std::string* slots[] = {&device, &from, &to, &fields};
  bool seen[4] = {};
  for (const auto& p : params) {
    const auto it = std::find_if(std::begin(KNOWN), std::end(KNOWN),
                                 [&](const char* k) { return p.first == k; });
    if (it == std::end(KNOWN))
      return "unknown parameter " + p.first.substr(0, 64) + " (known: device, from, to, fields)";
    const std::size_t k = static_cast<std::size_t>(it - std::begin(KNOWN));
    if (seen[k]) return p.first + ": given twice";
    seen[k] = true;
    if (p.second.size() > MAX_PARAM_BYTES)
      return p.first + ": longer than " + std::to_string(MAX_PARAM_BYTES) + " bytes";
    // Read as unsigned, bytes from 0x80 up pass, so UTF-8 names work; as signed chars they would
    // count as below the space.
    for (unsigned char c : p.second)
      if (c < ' ' || c == 0x7F) return p.first + ": control character in the value";
    *slots[k] = p.second;
  }

  if (site.devices.empty()) return "no device";
  if (!seen[0]) {
    out.device = site.devices[0].site->name;
  } else if (!device.empty() && device.size() <= 3 &&
             device.find_first_not_of("0123456789") == std::string::npos) {
    // At most three digits, so no overflow: "2" picks devices[1] and "0" is refused. A device
    // named "12" cannot be chosen by that name, while a longer number is looked up as a name.
    const unsigned long n = std::strtoul(device.c_str(), nullptr, 10);
    if (n < 1 || n > site.devices.size())
      return "device " + device + ": expected 1-" + std::to_string(site.devices.size()) +
             " or a device's name";
    out.device = site.devices[n - 1].site->name;
  } else {
    for (const DeviceView& d : site.devices)
      if (d.site->name == device) out.device = d.site->name;
    // An empty out.device is the sign that no name matched, so the caller must pass it in empty.
    if (out.device.empty()) return "device " + device + ": not polled here";
  }

  out.to = std::min(now, LATEST_TIME);
  // Counted from now, not from a given `to`: an older `to` needs its own `from`, or the order
  // check below refuses it.
  out.from = std::max(0.0, out.to - 3600);
  if (seen[1] && !parse_time(from, out.from))
    return "from: expected Unix seconds within years 1970-9999, not " + from;
  if (seen[2] && !parse_time(to, out.to))
    return "to: expected Unix seconds within years 1970-9999, not " + to;
  if (out.to < out.from) return "to lies before from";

  out.fields.clear();
  if (seen[3]) {
    // For "a,b" start goes 0, 2, 4 and the loop ends past size 3. The <= lets an empty list or a
    // trailing comma yield an empty name, which known_series then judges.
    for (std::size_t start = 0; start <= fields.size();) {
      const std::size_t comma = std::min(fields.find(',', start), fields.size());
      const std::string f = fields.substr(start, comma - start);
      if (!known_series(f)) return "fields: unknown field " + f;
      out.fields.push_back(f);
      start = comma + 1;
    }
  }
  return "";
}
