/*
 * Answers a request for one named value from the stored record, or says why it is refused.
 * lookup_value applies the checks in order, and refusal_message turns the resulting code into text
 * for the caller.
 */
#include "signals/value_lookup.h"

namespace signals {

bool is_stale(std::int64_t age_seconds) { return age_seconds > FRESHNESS_LIMIT_S; }

// True only when all six phases of both inputs are below the limit; a single phase at or above it
// ends the search.
bool ac_inputs_out(const ravo36k_419_Data_t& record) {
  const float phases[] = {record.acChannel[0].a, record.acChannel[0].b, record.acChannel[0].c,
                          record.acChannel[1].a, record.acChannel[1].b, record.acChannel[1].c};
  // A NaN compares false, so it counts as a live phase.
  for (const float volts : phases)
    if (!(volts < AC_OUTAGE_VOLTS)) return false;
  return true;
}

ValueAnswer lookup_value(bool data_valid, std::int64_t age_seconds,
                         const ravo36k_419_Data_t& record, const std::string& key) {
  // Validity comes before age, and both before the key, so an unknown key on a stale record
  // reports stale.
  if (!data_valid) return {Refusal::not_ready, 0.0f};
  if (is_stale(age_seconds)) return {Refusal::stale, 0.0f};
  // Returned as stored: fillers and NaNs pass through unchanged.
  if (key == "out_v") return {Refusal::none, record.dc.voltage};
  if (key == "ac") {
    const unsigned out = ac_inputs_out(record) ? 1u : 0u;
    return {Refusal::none, static_cast<float>(out)};
  }
  return {Refusal::unsupported, 0.0f};
}

const char* refusal_message(Refusal refusal) {
  switch (refusal) {
    case Refusal::not_ready:
      return "数据未就绪";
    case Refusal::stale:
      return "数据已超时";
    case Refusal::unsupported:
      return "不支持变量";
    case Refusal::none:
      break;
  }
  return "";
}

}  // namespace signals
