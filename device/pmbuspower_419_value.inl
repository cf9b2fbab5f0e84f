// pmbuspower_419::Get_Value: "out_v" and "ac".
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <stdexcept>

#include "signals/value_lookup.h"

template <class Data, int DataId>
float pmbuspower_419<Data, DataId>::Get_Value(unsigned int, const std::string& key) const {
  this->diagnostics() << "in pmbuspower_419 Get_Value" << std::endl;
  std::int64_t age_seconds = 0;
  // The age only matters once a cycle has stamped last_round_time_.
  if (this->data_valid_) {
    const auto age = boost::posix_time::second_clock::local_time() - this->last_round_time_;
    age_seconds = static_cast<std::int64_t>(age.total_seconds());
  }
  const signals::ValueAnswer answer =
      signals::lookup_value(this->data_valid_, age_seconds, this->data_, key);
  if (answer.refusal != signals::Refusal::none)
    throw std::out_of_range(signals::refusal_message(answer.refusal));
  return answer.value;
}
