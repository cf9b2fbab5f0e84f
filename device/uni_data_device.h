// A device with one fixed data record: completes each poll cycle, takes
// cache images, and reads the threshold mode and threshold settings.
#pragma once

#include <json/value.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "config/driver_setting_table.h"
#include "host/ttime.h"

template <class Data, class Base, int DataId>
class UniDataDevice : public Base {
 public:
  UniDataDevice() { std::memset(static_cast<void*>(&data_), 0, sizeof data_); }
  ~UniDataDevice() override {}

  using Base::LoadFromCache;
  int LoadFromCache(const unsigned char* data, int len) override;
  void RoundDone() override;
  int InitSetting(const Json::Value& config) override;
  int process_payload() override = 0;
  virtual void RunCheckThreshold() {}

  // Where the driver's diagnostic lines go: standard output, as the host
  // expects. Tests, fuzzers and benchmarks hand in a stream of their own.
  void set_diagnostics(std::ostream& out) { diagnostics_ = &out; }
  std::ostream& diagnostics() const { return *diagnostics_; }

  Data data_;
  int32_t b_mode_ = config::driver_default("b_mode");
  std::map<std::string, std::string> alarm_id_texts_;
  std::map<std::string, std::string> signal_display_names_;

 private:
  std::ostream* diagnostics_ = &std::cout;
};

template <class Data, class Base, int DataId>
int UniDataDevice<Data, Base, DataId>::LoadFromCache(const unsigned char* data, int len) {
  if (data == nullptr || len != static_cast<int>(sizeof(Data))) return 0;
  std::memcpy(static_cast<void*>(&data_), data, sizeof(Data));
  this->data_valid_ = true;
  RoundDone();
  return 1;
}

template <class Data, class Base, int DataId>
void UniDataDevice<Data, Base, DataId>::RoundDone() {
  this->data_valid_ = true;
  this->last_round_time_ = boost::posix_time::second_clock::local_time();
  const ttime_t stamp = get_ttime(this->last_round_time_);
  std::memcpy(data_.update_time, stamp.data(), sizeof data_.update_time);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&data_);
  this->SendSP(DataId, bytes, sizeof(Data), false);
  this->Reset();
  this->link_state_ = 1;
  this->report_pending_ = false;
  RunCheckThreshold();
  for (const std::string& name : this->signal_names_) {
    auto it = this->signal_values_.find(name);
    if (it == this->signal_values_.end()) continue;
    if (this->CheckAOReport(name, it->second)) this->report_pending_ = true;
    this->CheckThreshold(name, "", it->second, 1);
  }
  diagnostics() << "rvSize is " << static_cast<long long>(this->rule_values_.size()) << std::endl;
  // The batch check always runs; its result is or-ed in afterwards.
  const bool batch = this->DoBatchCheckThreshold(this->rule_values_);
  if (batch) this->report_pending_ = true;
  this->SaveDeviceHistory(bytes, sizeof(Data));
  this->rule_values_.clear();
}

#include "device/uni_data_device_settings.inl"
