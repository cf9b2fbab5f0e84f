// pmbuspower_419::InitSetting: the driver's keys of "appSetting".
#pragma once

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::InitSetting(const Json::Value& config) {
  this->data_.data_id = this->data_id_;
  Uni::InitSetting(config);
  return 1;
}
