// pmbuspower_419::InitSetting: the driver's keys of "appSetting".
#pragma once

#include "config/app_settings.h"

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::InitSetting(const Json::Value& config) {
  const config::DriverSettings s =
      config::read_driver_settings(config, this->data_id_, this->diagnostics());
  if (s.has_ac) has_ac_ = *s.has_ac != 0;
  if (s.has_dc) has_dc_ = *s.has_dc != 0;
  if (s.no_dc_number) no_dc_number_ = *s.no_dc_number;
  if (s.has_a) has_a_ = *s.has_a != 0;
  if (s.has_b) has_b_ = *s.has_b != 0;
  if (s.has_c) has_c_ = *s.has_c != 0;
  if (s.dc_i_adjust) dc_i_adjust_ = *s.dc_i_adjust;
  this->data_.data_id = this->data_id_;
  // The next level down by name (a virtual call would come back here); the
  // driver answers 1 whatever the lower levels return.
  Uni::InitSetting(config);
  return 1;
}
