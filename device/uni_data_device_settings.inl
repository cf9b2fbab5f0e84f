// UniDataDevice::InitSetting: threshold mode, threshold settings, frame layer.
#pragma once

#include "config/app_settings.h"
#include "config/threshold_settings.h"

template <class Data, class Base, int DataId>
int UniDataDevice<Data, Base, DataId>::InitSetting(const Json::Value& config) {
  data_.data_id = this->data_id_;
  if (const auto mode = config::read_threshold_mode(config, this->data_id_, diagnostics())) {
    b_mode_ = *mode;
    const uint32_t data_id = data_.data_id;
    diagnostics() << "InitSetting " << data_id << " b_mode_:" << b_mode_ << std::endl;
  }
  if (b_mode_ == 3) {
    config::read_threshold_settings(
        config, this->data_id_,
        {alarm_id_texts_, signal_display_names_, this->threshold_levels_, this->threshold_values_},
        diagnostics());
  }
  return Base::InitSetting(config);
}
