#include "site/history_policy.h"

#include <json/writer.h>

#include <cmath>
#include <vector>

#include "host/known_keys.h"

namespace {

std::vector<std::string> members() {
  std::vector<std::string> keys = {"file"};
  for (const HistoryOption& o : HISTORY_OPTIONS) keys.push_back(o.key);
  return keys;
}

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
  const std::vector<std::string> known_keys = members();
  for (const std::string& key : section.getMemberNames()) {
    bool known = false;
    for (const auto& m : known_keys) known = known || m == key;
    if (known) continue;
    const std::string near = nearest_key(key, known_keys);
    std::string list;
    for (const auto& m : known_keys) list += (list.empty() ? "" : ", ") + m;
    throw HistoryPolicyError(prefix + ": unknown member \"" + key + "\" (" +
                             (near.empty() ? "known: " + list : "did you mean \"" + near + "\"?") +
                             ")");
  }
  HistoryPolicy p;
  const Json::Value& file = section["file"];
  if (file.isNull()) throw HistoryPolicyError(prefix + ".file: missing (the SQLite file to use)");
  if (!file.isString() || file.asString().empty())
    throw HistoryPolicyError(prefix + ".file: must be a file name, not " + shown(file));
  p.file = file.asString();
  for (const HistoryOption& o : HISTORY_OPTIONS)
    if (section.isMember(o.key))
      p.*o.member = whole_number(section[o.key], prefix + "." + o.key, o.low, o.high);
  return p;
}
