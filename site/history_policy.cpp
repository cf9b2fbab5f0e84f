/*
 * Starts from the default policy and turns a problem reported by read_section into an exception.
 */
#include "site/history_policy.h"

HistoryPolicy parse_history_section(const Json::Value& section, const std::string& where) {
  HistoryPolicy p;
  const std::string problem = read_section(section, HISTORY_OPTIONS, "history", p);
  if (!problem.empty()) throw HistoryPolicyError(where + ": " + problem);
  return p;
}
