// The two signals a value query can ask for, and the rules that refuse a
// query before the record is consulted.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/record.h"

namespace signals {

// Data whose last completed cycle is more than this many whole seconds old is refused.
constexpr std::int64_t FRESHNESS_LIMIT_S = 60;
// A phase voltage strictly below this counts as out.
constexpr float AC_OUTAGE_VOLTS = 150.0f;

enum class Refusal { none, not_ready, stale, unsupported };

struct ValueAnswer {
  Refusal refusal;
  float value;  // only meaningful when refusal is none
};

// A negative age (the clock was set back) is not stale.
bool is_stale(std::int64_t age_seconds);

// True while every phase of both AC inputs is below the outage voltage. Both
// inputs always take part, whatever the channel count says.
bool ac_inputs_out(const ravo36k_419_Data_t& record);

// Readiness first, then freshness, then the key, so an unknown key on a record
// that cannot be answered from is reported as that record's refusal.
ValueAnswer lookup_value(bool data_valid, std::int64_t age_seconds,
                         const ravo36k_419_Data_t& record, const std::string& key);

// The text of the exception the host receives for a refusal.
const char* refusal_message(Refusal refusal);

}  // namespace signals
