#include "site/history_policy.h"

#include <json/writer.h>

#include <cmath>
#include <vector>

#include "host/known_keys.h"

namespace {

const std::vector<std::string> MEMBERS = {"file", "every_s", "days", "max_mb"};

std::string shown(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["precision"] = 10;
  std::string text = Json::writeString(b, v);
  return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

unsigned whole_number(const Json::Value& v, const std::string& name, unsigned low, unsigned high) {
  if (v.isIntegral() && !v.isBool()) {
    if (v.isUInt64() && v.asUInt64() >= low && v.asUInt64() <= high)
      return static_cast<unsigned>(v.asUInt64());
  } else if (v.isDouble()) {  // 60.0 is 60; NaN fails every comparison
    const double d = v.asDouble();
    if (d >= low && d <= high && d == std::floor(d)) return static_cast<unsigned>(d);
  }
  throw HistoryPolicyError(name + ": must be a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ", not " + shown(v));
}

}  // namespace

HistoryPolicy parse_history_section(const Json::Value& section, const std::string& where) {
  const std::string prefix = where + ": history";
  if (!section.isObject()) throw HistoryPolicyError(prefix + ": must be an object");
  for (const std::string& key : section.getMemberNames()) {
    bool known = false;
    for (const auto& m : MEMBERS) known = known || m == key;
    if (known) continue;
    const std::string near = nearest_key(key, MEMBERS);
    throw HistoryPolicyError(prefix + ": unknown member \"" + key + "\" (" +
                             (near.empty() ? std::string("known: file, every_s, days, max_mb")
                                           : "did you mean \"" + near + "\"?") +
                             ")");
  }
  HistoryPolicy p;
  const Json::Value& file = section["file"];
  if (file.isNull()) throw HistoryPolicyError(prefix + ".file: missing (the SQLite file to use)");
  if (!file.isString() || file.asString().empty())
    throw HistoryPolicyError(prefix + ".file: must be a file name, not " + shown(file));
  p.file = file.asString();
  if (section.isMember("every_s"))
    p.every_s = whole_number(section["every_s"], prefix + ".every_s", 0, HISTORY_EVERY_MAX);
  if (section.isMember("days"))
    p.days = whole_number(section["days"], prefix + ".days", 1, HISTORY_DAYS_MAX);
  if (section.isMember("max_mb"))
    p.max_mb = whole_number(section["max_mb"], prefix + ".max_mb", 1, HISTORY_MAX_MB_MAX);
  return p;
}
