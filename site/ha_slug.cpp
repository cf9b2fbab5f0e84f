#include "site/ha_slug.h"

namespace {

// The ASCII form of U+00A0 ... U+017F after decomposition, lower case: the
// letters and digits a character carries, "" for a mark or a symbol.
constexpr const char* LATIN[0x180 - 0xA0] = {
    "",     "",     "c/",   "ps", "",  "y=", "",   "ss", "",  "(c)", "a",  "",   "",  "",
    "(r)",  "",     "deg",  "",   "2", "3",  "",   "m",  "p", "",    "",   "1",  "o", "",
    " 1/4", " 1/2", " 3/4", "",   "a", "a",  "a",  "a",  "a", "a",   "ae", "c",  "e", "e",
    "e",    "e",    "i",    "i",  "i", "i",  "d",  "n",  "o", "o",   "o",  "o",  "o", "x",
    "o",    "u",    "u",    "u",  "u", "y",  "th", "ss", "a", "a",   "a",  "a",  "a", "a",
    "ae",   "c",    "e",    "e",  "e", "e",  "i",  "i",  "i", "i",   "d",  "n",  "o", "o",
    "o",    "o",    "o",    "/",  "o", "u",  "u",  "u",  "u", "y",   "th", "y",  "a", "a",
    "a",    "a",    "a",    "a",  "c", "c",  "c",  "c",  "c", "c",   "c",  "c",  "d", "d",
    "d",    "d",    "e",    "e",  "e", "e",  "e",  "e",  "e", "e",   "e",  "e",  "g", "g",
    "g",    "g",    "g",    "g",  "g", "g",  "h",  "h",  "h", "h",   "i",  "i",  "i", "i",
    "i",    "i",    "i",    "i",  "i", "i",  "ij", "ij", "j", "j",   "k",  "k",  "k", "l",
    "l",    "l",    "l",    "l",  "l", "l",  "l",  "l",  "l", "n",   "n",  "n",  "n", "n",
    "n",    "n",    "ng",   "ng", "o", "o",  "o",  "o",  "o", "o",   "oe", "oe", "r", "r",
    "r",    "r",    "r",    "r",  "s", "s",  "s",  "s",  "s", "s",   "s",  "s",  "t", "t",
    "t",    "t",    "t",    "t",  "u", "u",  "u",  "u",  "u", "u",   "u",  "u",  "u", "u",
    "u",    "u",    "w",    "w",  "y", "y",  "y",  "z",  "z", "z",   "z",  "z",  "z", "s",
};

// The next code point of UTF-8 text at `at` (advanced), or -1 for a byte
// that does not begin a well-formed sequence (one byte is skipped).
long next_code_point(const std::string& s, std::size_t& at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) {
    ++at;
    return c;
  }
  const std::size_t extra = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
  if (extra == 0 || at + extra >= s.size()) {
    ++at;
    return -1;
  }
  long cp = c & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((b(at + k) & 0xC0) != 0x80) {
      ++at;
      return -1;
    }
    cp = (cp << 6) | (b(at + k) & 0x3F);
  }
  at += extra + 1;
  return cp;
}

}  // namespace

std::string ha_slug(const std::string& text) {
  std::string out;
  bool gap = false;  // a separator is due before the next letter or digit
  const auto put = [&](char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out.push_back('_');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    const long cp = next_code_point(text, at);
    if (cp >= 0 && cp < 0x80) {
      put(static_cast<char>(cp));
    } else if (cp >= 0xA0 && cp < 0x180) {
      for (const char* p = LATIN[cp - 0xA0]; *p; ++p) put(*p);
      if (!*LATIN[cp - 0xA0]) gap = true;
    } else if (cp >= 0x300 && cp < 0x370) {
      // combining marks: dropped, as after decomposition
    } else {
      gap = true;
    }
  }
  return out;
}
