/*
 * Checks and converts JSON values, carrying the path of each one along so that an error can name
 * it. A Fields object records which members were taken; the caller reads what it knows and then
 * calls finish(), which fails on the rest. Its typed readers pass values on to the free to_...
 * functions, and to_value in turn uses Fields for the raw form. set_at_path works the other way:
 * it parses a path into steps and walks down the tree to the place to write.
 */
#include "sim/json_fields.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/hex_digits.h"

namespace sim {
namespace {

std::string join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// One move down the tree. A name is never empty when parsed, so an empty one marks an index step.
struct Step {
  std::string name;  // empty for an index step
  Json::ArrayIndex index = 0;
};

// Splits "ac.inputs[0].a" into ac, inputs, index 0 and a. A name must come first, so an empty path
// or one starting with "[" is refused.
std::vector<Step> parse_path(const std::string& path) {
  std::vector<Step> steps;
  std::size_t i = 0;
  auto bad = [&path]() { return FieldError(path, "not a field path like \"ac.inputs[0].a\""); };
  while (i < path.size()) {
    std::size_t start = i;
    while (i < path.size() && (std::isalnum(static_cast<unsigned char>(path[i])) || path[i] == '_'))
      ++i;
    if (i == start) throw bad();
    steps.push_back({path.substr(start, i - start), 0});
    while (i < path.size() && path[i] == '[') {
      std::size_t close = path.find(']', i);
      // Allows one to five digits between the brackets, so the index stays at or below 99999 and
      // the sum below cannot overflow.
      if (close == std::string::npos || close == i + 1 || close - i > 6) throw bad();
      Json::ArrayIndex n = 0;
      for (std::size_t k = i + 1; k < close; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(path[k]))) throw bad();
        n = n * 10 + static_cast<Json::ArrayIndex>(path[k] - '0');
      }
      steps.push_back({"", n});
      i = close + 1;
    }
    if (i < path.size()) {
      // After a name and its indexes only a dot may follow, and not as the last character.
      if (path[i] != '.' || i + 1 == path.size()) throw bad();
      ++i;
    }
  }
  if (steps.empty()) throw bad();
  return steps;
}

}  // namespace

// Keeps a reference to the object, so the JSON must outlive this reader.
Fields::Fields(const Json::Value& object, std::string path)
    : object_(object), path_(std::move(path)) {
  if (!object_.isObject()) throw FieldError(path_, "expected an object");
}

// Marks the key even when it is absent; the lookup on a const object then yields a null value and
// adds no member.
const Json::Value& Fields::take(const char* key) {
  taken_.insert(key);
  return object_[key];
}

std::string Fields::path(const char* key) const { return join(path_, key); }

void Fields::finish() const {
  for (const std::string& key : object_.getMemberNames())
    if (taken_.count(key) == 0) throw FieldError(join(path_, key), "unknown field");
}

// A missing member gives a supplied 0.0, unlike an explicit null, which gives a value not
// supplied.
Value Fields::value(const char* key) {
  if (!has(key)) return {};
  return to_value(take(key), path(key));
}

uint8_t Fields::byte(const char* key) {
  if (!has(key)) return 0;
  return static_cast<uint8_t>(to_uint(take(key), path(key), 0, 255));
}

Values Fields::values(const char* key) {
  Values out;
  if (!has(key)) return out;
  const std::string p = path(key);
  // At most 255 entries, because the length later goes out as a single count byte.
  const Json::Value& list = to_array(take(key), p, 255);
  for (Json::ArrayIndex i = 0; i < list.size(); ++i)
    out.push_back(to_value(list[i], index_path(p, i)));
  return out;
}

Bytes Fields::bytes(const char* key) {
  Bytes out;
  if (!has(key)) return out;
  const std::string p = path(key);
  const Json::Value& list = to_array(take(key), p, 255);
  for (Json::ArrayIndex i = 0; i < list.size(); ++i)
    out.push_back(static_cast<uint8_t>(to_uint(list[i], index_path(p, i), 0, 255)));
  return out;
}

std::string index_path(const std::string& path, Json::ArrayIndex i) {
  return path + "[" + std::to_string(i) + "]";
}

// A value: a number; "NaN", "Infinity" or "-Infinity", as the tool writes
// them; {"raw": "0000C07F"}, its four bytes as sent (least significant
// first); or null, a value the system cannot supply.
Value to_value(const Json::Value& v, const std::string& path) {
  const char* const want =
      "expected a number, \"NaN\", \"Infinity\", \"-Infinity\", {\"raw\": \"8 hex digits\"}, "
      "or null for a value not supplied";
  if (v.isNull()) return {0.0F, false};
  if (v.isString()) {
    const std::string text = v.asString();
    if (text == "NaN") return {std::numeric_limits<float>::quiet_NaN(), true};
    if (text == "Infinity") return {std::numeric_limits<float>::infinity(), true};
    if (text == "-Infinity") return {-std::numeric_limits<float>::infinity(), true};
    throw FieldError(path, want);
  }
  if (v.isObject()) {
    Fields f(v, path);
    // Checked before take(), so an object without "raw" gets the message that lists the accepted
    // forms.
    if (!f.has("raw")) throw FieldError(path, want);
    const Bytes raw = to_hex_bytes(f.take("raw"), f.path("raw"));
    f.finish();
    if (raw.size() != 4) throw FieldError(f.path("raw"), "expected four bytes, e.g. \"0000C07F\"");
    Value out;
    // Copies the bits without any conversion. Info::f32 copies them out the same way, so the four
    // bytes reach the line as written, NaN payload included.
    std::memcpy(&out.v, raw.data(), sizeof out.v);
    return out;
  }
  // Whole numbers pass here too, as JsonCpp counts integers as convertible to double.
  if (!v.isDouble()) throw FieldError(path, want);
  const double d = v.asDouble();
  // Tested before narrowing, since converting a double beyond the range of float is undefined.
  if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) throw FieldError(path, "number out of range");
  return {static_cast<float>(d), true};
}

unsigned to_uint(const Json::Value& v, const std::string& path, unsigned min, unsigned max) {
  const std::string want =
      "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  // Goes by the value and not the notation: 3.0 is accepted, 3.5 is not.
  if (!v.isIntegral()) throw FieldError(path, want);
  const Json::LargestInt n = v.asLargestInt();
  // Compared as signed, so -1 falls below min and does not wrap to a large number.
  if (n < static_cast<Json::LargestInt>(min) || n > static_cast<Json::LargestInt>(max))
    throw FieldError(path, want);
  return static_cast<unsigned>(n);
}

bool to_bool(const Json::Value& v, const std::string& path) {
  if (!v.isBool()) throw FieldError(path, "expected true or false");
  return v.asBool();
}

std::string to_string(const Json::Value& v, const std::string& path) {
  if (!v.isString()) throw FieldError(path, "expected a string");
  return v.asString();
}

const Json::Value& to_array(const Json::Value& v, const std::string& path, unsigned max_size) {
  if (!v.isArray()) throw FieldError(path, "expected a list");
  if (v.size() > max_size)
    throw FieldError(path, "at most " + std::to_string(max_size) + " entries");
  return v;
}

// Spaces are skipped wherever they stand, even between the two digits of a byte; empty text gives
// no bytes.
Bytes to_hex_bytes(const Json::Value& v, const std::string& path) {
  const std::string text = to_string(v, path);
  Bytes out;
  // First digit of the byte in progress, or -1 between bytes. For "0D", 0 is held, then D
  // completes 0x0D.
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int d = hex::digit(c);
    if (d < 0) throw FieldError(path, "expected hex bytes like \"FF 00 0D\"");
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) throw FieldError(path, "odd number of hex digits");
  return out;
}

// Every check comes before the first change, so a FieldError leaves root as it was.
void set_at_path(Json::Value& root, const std::string& path, const Json::Value& value) {
  const std::vector<Step> steps = parse_path(path);
  Json::Value* at = &root;
  std::string walked;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const Step& step = steps[s];
    const bool last = s + 1 == steps.size();
    if (!step.name.empty()) {
      walked = join(walked, step.name);
      if (!at->isObject()) throw FieldError(walked, "its parent is not an object");
      // Only the last step may add a member. Without this check, operator[] below would create a
      // missing parent.
      if (!last && !at->isMember(step.name)) throw FieldError(walked, "no such field");
      at = &(*at)[step.name];
    } else {
      walked = index_path(walked, step.index);
      if (!at->isArray()) throw FieldError(walked, "not a list");
      // An index equal to the size extends the list by one: with two entries, [2] appends and [3]
      // is refused.
      const bool append = last && step.index == at->size();
      if (step.index >= at->size() && !append) throw FieldError(walked, "no such entry");
      at = &(*at)[step.index];
    }
  }
  *at = value;
}

}  // namespace sim
