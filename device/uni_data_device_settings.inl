// UniDataDevice::InitSetting: threshold mode, threshold settings, frame layer.
#pragma once

template <class Data, class Base, int DataId>
int UniDataDevice<Data, Base, DataId>::InitSetting(const Json::Value& config) {
  data_.data_id = this->data_id_;
  return Base::InitSetting(config);
}
