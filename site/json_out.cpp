#include "site/json_out.h"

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
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
    const int n = static_cast<int>(end - digits);
    if (d == 0) {
      std::memcpy(p, digits, static_cast<std::size_t>(n));
      p += n;
      *p++ = '.';
      *p++ = '0';
      return p;
    }
    if (n <= d) {  // 0.05: the digits are "5"
      *p++ = '0';
      *p++ = '.';
      for (int k = n; k < d; ++k) *p++ = '0';
      std::memcpy(p, digits, static_cast<std::size_t>(n));
      return p + n;
    }
    std::memcpy(p, digits, static_cast<std::size_t>(n - d));
    p += n - d;
    *p++ = '.';
    std::memcpy(p, end - d, static_cast<std::size_t>(d));
    return p + d;
  }
  return nullptr;
}

void append_json_double(std::string& out, double v) {
  char buf[40];
  char* end;
  if (!std::isfinite(v))
    end = non_number(buf, v);
  else if (static_cast<double>(static_cast<float>(v)) == v)
    end = float_chars(buf, static_cast<float>(v));
  else
    end = with_fraction(buf, std::to_chars(buf, buf + 36, v).ptr);
  out.append(buf, end);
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

JsonWriter& JsonWriter::value_double7(double v) {
  char* p = room(40);
  done(std::isfinite(v)
           ? with_fraction(p, std::to_chars(p, p + 36, v, std::chars_format::general, 7).ptr)
           : non_number(p, v));
  return *this;
}

JsonWriter& JsonWriter::value(const Json::Value& v) {
  done(room(0));
  flush();
  append_tree(out_, v);
  return *this;
}
