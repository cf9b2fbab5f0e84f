/*
 * Turns command-line text into bytes: a single byte in hex or decimal, a comma list of addresses
 * with ranges, or a plain comma list of values. Both list parsers cut the text at the commas and
 * convert piece by piece through the same byte parser, which reports failure as an empty optional;
 * the lists turn that into std::invalid_argument with the piece quoted. No state is kept between
 * calls.
 */
#include "tools/scan/scan_targets.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

std::optional<unsigned> parse_number(const std::string& digits, int base) {
  // Three digits at most keep the sum small, 999 or FFFH (4095), so it cannot overflow; the limit
  // of 255 is left to the caller.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : digits) {
    const auto u = static_cast<unsigned char>(c);
    if (base == 10 && !std::isdigit(u)) return std::nullopt;
    if (base == 16 && !std::isxdigit(u)) return std::nullopt;
    v = v * static_cast<unsigned>(base) +
        static_cast<unsigned>(std::isdigit(u) ? c - '0' : std::toupper(u) - 'A' + 10);
  }
  return v;
}

std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    // After the last comma the length is npos minus start, which substr cuts to the end of the
    // text. Empty text gives one empty piece.
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

uint8_t byte_or_throw(const std::string& piece, const std::string& what) {
  const std::optional<uint8_t> b = parse_byte(piece);
  if (!b) throw std::invalid_argument(what + " \"" + piece + "\" is not a number from 0 to 255");
  return *b;
}

}  // namespace

std::optional<uint8_t> parse_byte(const std::string& text) {
  std::optional<unsigned> v;
  if (text.size() > 1 && (text.back() == 'H' || text.back() == 'h'))
    v = parse_number(text.substr(0, text.size() - 1), 16);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    v = parse_number(text.substr(2), 16);
  else
    v = parse_number(text, 10);
  if (!v || *v > 255) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

std::vector<uint8_t> parse_address_list(const std::string& text) {
  // One flag per address sorts and removes duplicates at once: "7-9,3,8" comes out as 3, 7, 8, 9.
  std::vector<bool> wanted(256, false);
  for (const std::string& piece : pieces(text)) {
    if (piece.empty()) throw std::invalid_argument("empty address in \"" + text + "\"");
    const auto dash = piece.find('-');
    if (dash == std::string::npos) {
      wanted[byte_or_throw(piece, "address")] = true;
      continue;
    }
    const uint8_t first = byte_or_throw(piece.substr(0, dash), "address");
    const uint8_t last = byte_or_throw(piece.substr(dash + 1), "address");
    if (last < first)
      throw std::invalid_argument("address range \"" + piece + "\" ends before it starts");
    // The end is one past last; for last 255 that is index 256, the end of the vector.
    std::fill(wanted.begin() + first, wanted.begin() + last + 1, true);
  }
  std::vector<uint8_t> out;
  for (unsigned a = 0; a < wanted.size(); ++a)
    if (wanted[a]) out.push_back(static_cast<uint8_t>(a));
  return out;
}

std::vector<uint8_t> parse_byte_list(const std::string& text) {
  std::vector<uint8_t> out;
  for (const std::string& piece : pieces(text)) {
    if (piece.empty()) throw std::invalid_argument("empty value in \"" + text + "\"");
    const uint8_t b = byte_or_throw(piece, "value");
    if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  }
  return out;
}
