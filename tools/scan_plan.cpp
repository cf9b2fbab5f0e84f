/*
 * Works out what a scan asks, how long that can take and what the answers add up to, without
 * touching the port itself. The list parsers run before a scan and give an empty optional for text
 * they cannot read; the grouping runs after it, folding probes with equal answers into one row.
 * The rows point back into the caller's probes and own nothing of them.
 */
#include "tools/scan_plan.h"

#include <algorithm>
#include <cctype>

#include "host/frame_codec.h"
#include "host/hex_digits.h"

namespace scan {
namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return parts;
    at = comma + 1;
  }
}

std::optional<int> decimal(const std::string& s) {
  // With one to three digits, std::stoi has nothing to throw on.
  if (s.empty() || s.size() > 3 || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
  const int v = std::stoi(s);
  if (v > 255) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::vector<uint8_t>> parse_addresses(const std::string& text) {
  std::vector<uint8_t> out;
  std::vector<bool> seen(256, false);
  for (const std::string& part : split(text)) {
    const std::size_t dash = part.find('-');
    const auto first = decimal(part.substr(0, dash));
    // A single address is a range of one; "5,1-3,2" gives 5, 1, 2, 3, since seen skips the second
    // 2.
    const auto last = dash == std::string::npos ? first : decimal(part.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    for (int a = *first; a <= *last; ++a) {
      if (seen[a]) continue;
      seen[a] = true;
      out.push_back(static_cast<uint8_t>(a));
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> parse_versions(const std::string& text) {
  std::vector<uint8_t> out;
  for (std::string part : split(text)) {
    if (!part.empty() && (part.back() == 'H' || part.back() == 'h')) part.pop_back();
    // Two digits are required after the optional H is cut: "20H" and "20" both give 32, while "2H"
    // is refused.
    if (part.size() != 2 || hex::byte(part[0], part[1]) < 0) return std::nullopt;
    const auto v = static_cast<uint8_t>(hex::byte(part[0], part[1]));
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

double worst_seconds(std::size_t addresses, std::size_t versions, int baud, int timeout_ms) {
  // A command of these two has no INFO; the answer to it neither.
  const double chars = 2.0 * static_cast<double>(frame::frame_chars(0));
  // Ten bits per character on the line, command and answer, plus the full timeout. For 32
  // addresses and 2 versions the 128 timeouts of 300 ms alone make 38.4 s.
  const double per_command = chars * 10.0 / baud + timeout_ms / 1000.0;
  return static_cast<double>(addresses * versions * 2) * per_command;
}

std::vector<System> systems(const std::vector<Probe>& probes) {
  std::vector<System> out;
  for (const Probe& p : probes) {
    if (!p.answered) continue;
    // An address whose two commands return different RTN codes therefore gets two rows.
    auto same = [&p](const System& s) {
      return s.address == p.address && s.ver == p.answer_ver && s.adr == p.answer_adr &&
             s.cid1 == p.answer_cid1 && s.rtn == p.rtn;
    };
    auto it = std::find_if(out.begin(), out.end(), same);
    if (it == out.end()) {
      System s;
      s.address = p.address;
      s.ver = p.answer_ver;
      s.adr = p.answer_adr;
      s.cid1 = p.answer_cid1;
      s.rtn = p.rtn;
      out.push_back(s);
      it = out.end() - 1;
    }
    it->answers.push_back(&p);
  }
  return out;
}

}  // namespace scan
