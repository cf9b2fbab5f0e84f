/*
 * Produces JSON text by appending to a string, either from a whole Json::Value tree or piece by
 * piece through JsonWriter. append_tree recurses through a tree, while the writer tracks with the
 * single flag comma_ whether the next item needs a comma. Both use the same string and float
 * helpers, so a float looks the same either way. Floats try append_short_decimal first and fall
 * back to std::to_chars. NaN and the infinities become quoted strings, since JSON has no numbers
 * for them.
 */
#include "tools/json_out.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "tools/number_text.h"

namespace {

// A number JSON would read as an integer gets a fraction, as before: 50.0.
void append_number_text(std::string& out, const char* begin, const char* end) {
  out.append(begin, end);
  // Text with an exponent, such as 1e+20, is already not an integer and stays as it is.
  for (const char* p = begin; p != end; ++p)
    if (*p == '.' || *p == 'e') return;
  out += ".0";
}

// Returns true when it has written the value, and the caller must then write nothing more for it.
bool append_non_number(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "\"-Infinity\"" : "\"Infinity\"";
    return true;
  }
  return false;
}

void append_json_double(std::string& out, double v) {
  if (append_non_number(out, v)) return;
  const auto f = static_cast<float>(v);
  // A double that is exactly a float is printed as one. The float nearest 0.1 widened to double
  // would otherwise appear as 0.10000000149011612.
  if (static_cast<double>(f) == v) {
    append_json_float(out, f);
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  append_number_text(out, buf, r.ptr);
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
      // Taking both ends of the text keeps zero bytes inside it, where a C string would stop.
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

// Most measured values need at most two decimals: the shortest text of such
// a float is found without the general algorithm. The decimal r / 10^d reads
// back as v exactly when it lies strictly inside v's rounding interval; all
// the arithmetic below is exact in double. Within [0.01, 2^23) the fewest
// decimals give the shortest text, written in fixed notation.
bool append_short_decimal(std::string& out, float v) {
  const float a = std::fabs(v);
  // Written as a negation so that NaN is refused as well. The sign is left out of the search and
  // put back in front of the digits.
  if (!(a >= 0.01f && a < 8388608.0f)) return false;
  const double x = a;
  // The two halves are computed apart because they differ at powers of two: around 1.0 the
  // interval reaches 2^-25 down and 2^-24 up.
  const double below = (x - std::nextafter(a, 0.0f)) / 2;
  const double above = (std::nextafter(a, INFINITY) - x) / 2;
  double scale = 1;
  // Tries no decimals, then one, then two. For 12.3 the first pass has r = 12, which is 0.3 off
  // and rejected; the second has r = 123, which fits, and the point goes before its last digit.
  for (int d = 0; d <= 2; ++d, scale *= 10) {
    const double m = x * scale;
    const double r = std::nearbyint(m);
    const double off = r - m;
    if (!(off > -below * scale && off < above * scale)) continue;
    // 2097152.25 gets here with one decimal: m is 20971522.5, and both 2097152.2 and 2097152.3
    // would read back as the same float.
    if (std::fabs(off) == 0.5) return false;  // a tie: leave it to the general algorithm
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(r)).ptr;
    int digits = static_cast<int>(end - buf);
    if (v < 0) out += '-';
    if (d == 0) {
      out.append(buf, end);
      out += ".0";
      return true;
    }
    if (digits <= d) {  // 0.05: r is 5
      out += "0.";
      out.append(static_cast<std::size_t>(d - digits), '0');
      out.append(buf, end);
      return true;
    }
    out.append(buf, end - d);
    out += '.';
    out.append(end - d, end);
    return true;
  }
  return false;
}

void append_json_float(std::string& out, float v) {
  if (append_non_number(out, v)) return;
  if (append_short_decimal(out, v)) return;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  append_number_text(out, buf, r.ptr);
}

void append_json_string(std::string& out, std::string_view text) {
  static const char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays intact.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain run before this character in one piece; the next run starts behind it.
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

// Runs before each key, value and opening bracket. It writes the comma owed by the item before and
// notes that the next one will owe one.
void JsonWriter::separate() {
  if (comma_) out_ += ',';
  comma_ = true;
}

JsonWriter& JsonWriter::open(char c) {
  separate();
  out_ += c;
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::close(char c) {
  out_ += c;
  // A closed container counts as a finished item of the one around it, so what follows gets a
  // comma.
  comma_ = true;
  return *this;
}

// The name is written without escaping, so it must not contain quotes, backslashes or control
// characters.
JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  out_ += '"';
  out_.append(name.data(), name.size());
  out_ += "\":";
  // Cleared so that the value follows its colon without a comma; writing that value sets the flag
  // again for the next key.
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::value(float v) {
  separate();
  append_json_float(out_, v);
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t v) {
  separate();
  if (v < 10)
    out_ += static_cast<char>('0' + v);
  else
    append_uint(out_, v);
  return *this;
}

JsonWriter& JsonWriter::value(int64_t v) {
  separate();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::value(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  append_json_string(out_, text);
  return *this;
}

// Rounds to seven significant digits, so 229.123456 gives 229.1235 and 50 gives 50.0.
JsonWriter& JsonWriter::value_double7(double v) {
  separate();
  if (append_non_number(out_, v)) return *this;
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7);
  append_number_text(out_, buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::value(const Json::Value& v) {
  separate();
  append_tree(out_, v);
  return *this;
}
