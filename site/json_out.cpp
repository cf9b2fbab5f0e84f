#include "site/json_out.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "site/number_text.h"

namespace {

// A number JSON would read as an integer gets a fraction, as before: 50.0.
char* with_fraction(char* begin, char* end) {
  for (const char* p = begin; p != end; ++p)
    if (*p == '.' || *p == 'e') return end;
  *end++ = '.';
  *end++ = '0';
  return end;
}

char* non_number(char* p, double v) {
  const char* text = std::isnan(v) ? "\"NaN\"" : v < 0 ? "\"-Infinity\"" : "\"Infinity\"";
  const std::size_t n = std::strlen(text);
  std::memcpy(p, text, n);
  return p + n;
}

// The decimal digits of v (below 10^10) end at `end`; returns where they
// begin. Two digits a step, from a table.
char* digits_before(char* end, uint32_t v) {
  static const char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445"
      "46"
      "47484950515253545556575859606162636465666768697071727374757677787980818283848586878889909192"
      "93"
      "949596979899";
  while (v >= 100) {
    const unsigned two = v % 100 * 2;
    v /= 100;
    *--end = PAIRS[two + 1];
    *--end = PAIRS[two];
  }
  if (v >= 10) {
    *--end = PAIRS[v * 2 + 1];
    *--end = PAIRS[v * 2];
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

char* short_decimal(char* p, float v);

// The JSON text of a float into p (room for 32 characters); returns its end.
char* float_chars(char* p, float v) {
  if (!std::isfinite(v)) return non_number(p, v);
  if (char* end = short_decimal(p, v)) return end;
  return with_fraction(p, std::to_chars(p, p + 30, v).ptr);
}

// Half the distance to the neighbouring floats below and above a positive
// normal float, exactly.
void half_gaps(float a, double& below, double& above) {
  uint32_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int exponent = static_cast<int>(bits >> 23 & 0xFF);
  const uint64_t half_ulp_bits = static_cast<uint64_t>(exponent - 151 + 1023) << 52;  // 2^(e-151)
  double half_ulp;
  std::memcpy(&half_ulp, &half_ulp_bits, sizeof half_ulp);
  above = half_ulp;
  below = (bits & 0x7FFFFF) == 0 && exponent > 1 ? half_ulp / 2 : half_ulp;
}

// Most measured values need at most two decimals: the shortest text of such
// a float is found without the general algorithm. The decimal r / 10^d reads
// back as v exactly when it lies strictly inside v's rounding interval; all
// the arithmetic below is exact in double. Within [0.01, 2^23) the fewest
// decimals give the shortest text, written in fixed notation. Null when the
// general algorithm must decide.
char* short_decimal(char* p, float v) {
  const float a = std::fabs(v);
  if (!(a >= 0.01f && a < 8388608.0f)) return nullptr;
  const double x = a;
  double below, above;
  half_gaps(a, below, above);
  double scale = 1;
  for (int d = 0; d <= 2; ++d, scale *= 10) {
    const double m = x * scale;
    const auto whole = static_cast<uint64_t>(m + 0.5);  // m < 2^31: exact
    const double off = static_cast<double>(whole) - m;
    if (!(off > -below * scale && off < above * scale)) continue;
    if (std::fabs(off) == 0.5) return nullptr;  // a tie
    if (v < 0) *p++ = '-';
    // whole < 2^30: at most ten digits, and at least d + 1 of them (0.05: "005").
    char buf[32] = "0000000000000000";
    char* const end = buf + 16;
    char* first = std::min(digits_before(end, static_cast<uint32_t>(whole)), end - d - 1);
    const int n = static_cast<int>(end - first);
    // Fixed-size copies (the room holds 32 characters) into "int.frac".
    std::memcpy(p, first, 16);
    if (d == 0) {
      p[n] = '.';
      p[n + 1] = '0';
      return p + n + 2;
    }
    p[n - d] = '.';
    std::memcpy(p + n - d + 1, end - d, 2);
    return p + n + 1;
  }
  return nullptr;
}

// printf's "%.7g" of a finite v, found with one multiplication by a power
// of ten where that is exact enough to decide: `whole` = v scaled to seven
// digits and rounded. The scaled value is off by at most a few units in
// 10^-9, so a fraction within 10^-6 of a half (a tie, or too close to
// tell) is left to the general algorithm, as are magnitudes outside
// [10^-4, 10^15). The fraction JSON readers expect is added (50.0). Null
// when the general algorithm must decide.
char* general7(char* p, double v) {
  static const double P10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double a = std::fabs(v);
  if (a == 0) {
    if (std::signbit(v)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  if (!(a >= 1e-4 && a < 1e15)) return nullptr;
  int e = 0;  // the decimal exponent of a, perhaps one too high just below a power of ten
  if (a >= 1)
    while (e < 14 && a >= P10[e + 1]) ++e;
  else
    while (a * P10[-e] < 1) --e;
  double m = 0;
  for (int tries = 0; tries < 2; ++tries) {
    const int k = 6 - e;
    m = k >= 0 ? a * P10[k] : a / P10[-k];
    if (std::fabs(m - 1e6) < 1e-6) return nullptr;
    if (m >= 1e6) break;
    --e;
  }
  if (!(m >= 1e6 && m < 1e7)) return nullptr;
  auto whole = static_cast<uint32_t>(m);  // m > 0: its floor
  const double fraction = m - whole;
  if (std::fabs(fraction - 0.5) < 1e-6) return nullptr;
  whole += fraction > 0.5 ? 1u : 0u;
  if (whole == 10000000) {  // 9999999.7 rounds up to the next power of ten
    whole = 1000000;
    ++e;
  }
  char d[16] = "0000000";  // the seven digits, then room for fixed-size copies
  digits_before(d + 7, whole);
  int last = 6;  // the last digit kept: trailing zeros go
  while (last > 0 && d[last] == '0') --last;
  if (v < 0) *p++ = '-';
  // Fixed-size copies below: the room holds 40 characters.
  if (e >= 0 && e < 7) {  // ddd.dddd
    std::memcpy(p, d, 8);
    if (last <= e) {  // an integer: 50.0
      p[e + 1] = '.';
      p[e + 2] = '0';
      return p + e + 3;
    }
    p[e + 1] = '.';
    std::memcpy(p + e + 2, d + e + 1, 8);
    return p + last + 2;
  }
  if (e >= -4 && e < 0) {  // 0.000ddddddd
    std::memcpy(p, "0.000000", 8);
    std::memcpy(p + 1 - e, d, 8);
    return p + 2 - e + last;
  }
  *p++ = d[0];
  if (last > 0) {
    *p++ = '.';
    std::memcpy(p, d + 1, 8);
    p += last;
  }
  *p++ = 'e';
  *p++ = e < 0 ? '-' : '+';
  const int x = e < 0 ? -e : e;
  *p++ = static_cast<char>('0' + x / 10);
  *p++ = static_cast<char>('0' + x % 10);
  return p;
}

// A double's JSON text into p (room for 40 characters); returns its end.
char* double_chars(char* p, double v) {
  if (!std::isfinite(v)) return non_number(p, v);
  if (static_cast<double>(static_cast<float>(v)) == v) return float_chars(p, static_cast<float>(v));
  return with_fraction(p, std::to_chars(p, p + 36, v).ptr);
}

void append_json_double(std::string& out, double v) {
  char buf[40];
  out.append(buf, double_chars(buf, v));
}

void append_tree(std::string& out, const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue:
      out += "null";
      return;
    case Json::intValue: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.asLargestInt());
      out.append(buf, r.ptr);
      return;
    }
    case Json::uintValue:
      append_uint(out, v.asLargestUInt());
      return;
    case Json::realValue:
      append_json_double(out, v.asDouble());
      return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      v.getString(&begin, &end);
      append_json_string(out, std::string_view(begin, static_cast<std::size_t>(end - begin)));
      return;
    }
    case Json::booleanValue:
      out += v.asBool() ? "true" : "false";
      return;
    case Json::arrayValue: {
      out += '[';
      for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        append_tree(out, v[i]);
      }
      out += ']';
      return;
    }
    case Json::objectValue: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        append_json_string(out, std::string_view(name, static_cast<std::size_t>(end - name)));
        out += ':';
        append_tree(out, *it);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json_float(std::string& out, float v) {
  char buf[32];
  out.append(buf, float_chars(buf, v));
}

void append_json_string(std::string& out, std::string_view text) {
  static const char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

std::string one_line_json(const Json::Value& v) {
  std::string out;
  append_tree(out, v);
  return out;
}

void JsonWriter::flush() {
  out_.append(block_, used_);
  used_ = 0;
}

char* JsonWriter::room(std::size_t n) {
  if (used_ + n + 1 > BLOCK) flush();
  char* p = block_ + used_;
  if (comma_) *p++ = ',';
  comma_ = true;
  last_ = static_cast<std::size_t>(p - block_);
  return p;
}

JsonWriter& JsonWriter::open(char c) {
  char* p = room(1);
  *p++ = c;
  done(p);
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::close(char c) {
  if (used_ + 1 > BLOCK) flush();
  block_[used_++] = c;
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (name.size() > 60) {
    value(name);
    block_[used_++] = ':';
  } else {
    char* p = room(name.size() + 3);
    *p++ = '"';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '"';
    *p++ = ':';
    done(p);
  }
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::value(float v) {
  done(float_chars(room(32), v));
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t v) {
  char* p = room(24);
  if (v < 10)
    *p++ = static_cast<char>('0' + v);
  else
    p = std::to_chars(p, p + 24, v).ptr;
  done(p);
  return *this;
}

JsonWriter& JsonWriter::value(int64_t v) {
  char* p = room(24);
  done(std::to_chars(p, p + 24, v).ptr);
  return *this;
}

JsonWriter& JsonWriter::value(bool v) {
  char* p = room(5);
  const char* text = v ? "true" : "false";
  const std::size_t n = v ? 4 : 5;
  std::memcpy(p, text, n);
  done(p + n);
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  done(room(0));  // the comma, if one is due
  flush();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value_number(double v) {
  done(double_chars(room(40), v));
  return *this;
}

JsonWriter& JsonWriter::raw16(const char* json, std::size_t length) {
  char* p = room(16);
  std::memcpy(p, json, 16);  // one fixed-size copy; what lies past `length` is written over
  done(p + std::min<std::size_t>(length, 16));
  return *this;
}

JsonWriter& JsonWriter::value_double7(double v) {
  char* p = room(40);
  if (!std::isfinite(v)) {
    done(non_number(p, v));
    return *this;
  }
  char* end = general7(p, v);
  if (!end) end = with_fraction(p, std::to_chars(p, p + 36, v, std::chars_format::general, 7).ptr);
  done(end);
  return *this;
}

JsonWriter& JsonWriter::value(const Json::Value& v) {
  done(room(0));
  flush();
  append_tree(out_, v);
  return *this;
}
