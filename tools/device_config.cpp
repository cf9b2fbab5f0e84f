/*
 * Reads device configurations from JSON and refuses unusable ones before a device is set up from
 * them. Text goes through parse_json_text() into a JSON root, and device_configs() splits that
 * into devices, checks each one and compares it with those before it. The JSON values are returned
 * unchanged; configured_address(), history_name() and app_flag() interpret them on demand and fall
 * back to defaults, so they also work on values that were not checked.
 */
#include "tools/device_config.h"

#include <json/reader.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/file_bytes.h"
#include "tools/tool_error.h"

namespace {

// JsonCpp reports "* Line 3, Column 5\n  Missing ',' ...\n" per error: the
// first error in one line.
std::string first_error(const std::string& errs) {
  std::istringstream in(errs);
  std::string where, what;
  std::getline(in, where);
  std::getline(in, what);
  const auto trim = [](std::string s) {
    const auto b = s.find_first_not_of("* \t");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  where = trim(where);
  what = trim(what);
  return what.empty() ? where : where + ": " + what;
}

// A non-negative integer given as a number or as decimal text.
bool read_uint(const Json::Value& v, unsigned max, unsigned& out) {
  // On failure out is left untouched, which lets a caller preset its default.
  if (v.isIntegral() && v.isUInt() && v.asUInt() <= max) {
    out = v.asUInt();
    return true;
  }
  if (!v.isString()) return false;
  const std::string s = v.asString();
  // Nine digits at most keep the value within 999999999, so strtoul cannot overflow. Signs, blanks
  // and decimal points are refused, while leading zeros pass: "007" gives 7.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long n = std::strtoul(s.c_str(), nullptr, 10);
  if (n > max) return false;
  out = static_cast<unsigned>(n);
  return true;
}

// One numeric key with its upper limit; meaning completes the error text after "must be".
struct UIntKey {
  const char* key;
  unsigned max;
  const char* meaning;
};

constexpr UIntKey FRAME_KEYS[] = {
    {"address", 255, "a number from 0 to 255"},
    {"first_byte_timeout_ms", 600000, "a number of milliseconds up to 600000"},
    {"byte_timeout_ms", 600000, "a number of milliseconds up to 600000"},
};

constexpr const char* APP_KEYS[] = {"has_ac", "has_dc", "no_dc_number", "has_a",
                                    "has_b",  "has_c",  "dc_i_adjust",  "b_mode"};

}  // namespace

Json::Value parse_json_text(const std::string& text, const std::string& what) {
  Json::CharReaderBuilder builder;
  // Strict mode refuses comments, repeated keys and text after the root value, which the default
  // settings would let pass.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errs;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errs))
    throw ToolError(what + ": not valid JSON: " + first_error(errs));
  return root;
}

Json::Value read_json_file(const std::string& path) {
  return parse_json_text(read_file(path, CONFIG_FILE_LIMIT, "configuration"), path);
}

std::vector<Json::Value> device_configs(const Json::Value& root, const std::string& what) {
  std::vector<Json::Value> devices;
  if (root.isObject()) {
    devices.push_back(root);
  } else if (root.isArray() && !root.empty()) {
    for (const auto& d : root) devices.push_back(d);
  } else {
    throw ToolError(what + ": expected a device object or an array of device objects");
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // The device number is named only when there are several, counted from 1.
    const std::string where =
        what + (devices.size() > 1 ? ": device " + std::to_string(i + 1) : std::string());
    const Json::Value& d = devices[i];
    if (!d.isObject()) throw ToolError(where + ": not a JSON object");
    for (const auto& k : FRAME_KEYS) {
      // The number read is thrown away; only whether it can be read matters here.
      unsigned v;
      if (d.isMember(k.key) && !read_uint(d[k.key], k.max, v))
        throw ToolError(where + ": \"" + k.key + "\" must be " + k.meaning);
    }
    if (d.isMember("appSetting")) {
      const Json::Value& app = d["appSetting"];
      if (!app.isObject()) throw ToolError(where + ": \"appSetting\" must be an object");
      // The driver reads the leading integer of a text or number, and a boolean as 1 or 0.
      for (const char* key : APP_KEYS) {
        // Indexing a const value gives null for an absent key, so absent and null settings both
        // pass.
        const Json::Value& v = app[key];
        if (!v.isNull() && !v.isString() && !v.isNumeric() && !v.isBool())
          throw ToolError(where + ": \"appSetting\" \"" + key +
                          "\" must be a number or decimal text, e.g. \"1\"");
      }
    }
    // A null name is a member but not text, so it is refused, unlike a name left out.
    if (d.isMember("name") && (!d["name"].isString() || d["name"].asString().empty()))
      throw ToolError(where + ": \"name\" must be a non-empty text");
    // Comparing with earlier devices only covers each pair once. Defaults take part: two devices
    // without an address both count as 1 and are refused.
    for (std::size_t j = 0; j < i; ++j) {
      if (configured_address(devices[j]) == configured_address(d))
        throw ToolError(what + ": devices " + std::to_string(j + 1) + " and " +
                        std::to_string(i + 1) + " share address " +
                        std::to_string(configured_address(d)));
      if (history_name(devices[j]) == history_name(d))
        throw ToolError(what + ": devices " + std::to_string(j + 1) + " and " +
                        std::to_string(i + 1) + " share the name " + history_name(d));
    }
  }
  return devices;
}

std::string history_name(const Json::Value& device) {
  if (device.isObject() && device["name"].isString() && !device["name"].asString().empty())
    return device["name"].asString();
  return "address " + std::to_string(configured_address(device));
}

unsigned configured_address(const Json::Value& device) {
  unsigned v = 1;
  // The result is ignored on purpose: an absent or unusable address, such as 300, leaves the
  // default of 1.
  if (device.isObject() && device.isMember("address")) read_uint(device["address"], 255, v);
  return v;
}

bool app_flag(const Json::Value& device, const char* key, bool fallback) {
  if (!device.isObject()) return fallback;
  const Json::Value& app = device["appSetting"];
  // Absent and null settings give the fallback, but text without a leading number does not.
  if (!app.isObject() || !app.isMember(key) || app[key].isNull()) return fallback;
  const Json::Value& v = app[key];
  if (v.isBool()) return v.asBool();
  if (!v.isString() && !v.isNumeric()) return fallback;
  // atoi stops at the first character that is not a digit, so "1.5" gives true, and "0.9" or "on"
  // gives false.
  return std::atoi(v.asString().c_str()) != 0;
}
