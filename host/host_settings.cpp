/*
 * Reads the alarm thresholds out of a device configuration into a map keyed by identifier.
 * Checking is strict: the first bad entry throws std::invalid_argument, so a caller gets either
 * the complete map or none of it.
 */
#include "host/host_settings.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "host/json_text.h"
#include "host/known_keys.h"

namespace {

[[noreturn]] void refuse(const std::string& key, const std::string& what) {
  throw std::invalid_argument("\"thresholds\" \"" + key + "\": " + what);
}

ThresholdSetting read_entry(const std::string& key, const Json::Value& entry) {
  if (key.empty()) throw std::invalid_argument("\"thresholds\": an empty key names no signal");
  if (!entry.isObject()) refuse(key, "must be an object like {\"level\": 1, \"value\": 47.0}");
  // A misspelt member is refused here; otherwise it would look like one left out and silently
  // become 0.
  const std::string unknown = unknown_key_problem(
      entry, std::vector<std::string>(std::begin(THRESHOLD_MEMBERS), std::end(THRESHOLD_MEMBERS)));
  if (!unknown.empty()) refuse(key, unknown);
  ThresholdSetting t;
  // Only an absent member keeps the default of 0. One present with the value null is still found,
  // and then fails the number check.
  if (const Json::Value* level = json_member(entry, "level")) {
    if (!level->isIntegral() || !level->isInt() || level->asInt() < 0)
      refuse(key, "\"level\" must be a whole number of at least 0, got " + json_excerpt(*level));
    t.level = level->asInt();
  }
  if (const Json::Value* value = json_member(entry, "value")) {
    // The range is checked as a double before narrowing: 1e39 is finite as a double but exceeds
    // the largest float, about 3.4e38, so it is refused.
    const bool finite = value->isNumeric() && !value->isBool() &&
                        std::isfinite(value->asDouble()) &&
                        std::fabs(value->asDouble()) <= std::numeric_limits<float>::max();
    if (!finite)
      refuse(key, "\"value\" must be a finite number within single precision, got " +
                      json_excerpt(*value));
    t.value = value->asFloat();
  }
  return t;
}

}  // namespace

std::map<std::string, ThresholdSetting> read_thresholds(const Json::Value& config) {
  std::map<std::string, ThresholdSetting> thresholds;
  const Json::Value* section = json_member(config, "thresholds");
  if (section == nullptr) return thresholds;
  if (!section->isObject())
    throw std::invalid_argument("\"thresholds\" must be an object of alarm identifiers, got " +
                                json_excerpt(*section));
  for (auto it = section->begin(); it != section->end(); ++it)
    thresholds[it.name()] = read_entry(it.name(), *it);
  return thresholds;
}
