// The device interface the host application sees. Virtual operations are
// declared in the framework's slot order, across the class chain
// VDeviceInterface -> QMTVDevice -> QMTSPDevice -> PMBusProtocol.
#pragma once

#include <cstdint>
#include <string>

#include "host/sitehost_api.h"

class SITEHOST_API VDeviceInterface {
 public:
  VDeviceInterface();
  virtual float Get_Value(unsigned int index, const std::string& key) const;
  virtual int LoadFromCache(const std::string& image);
  virtual int LoadFromCache(const unsigned char* data, int len);
  virtual unsigned int DataId() const { return data_id_; }
  virtual std::string DeviceType() const { return device_type_; }
  virtual int DeviceIoControl(int code, const void* in, int inLen, void* out, int outSize,
                              int& outLen) = 0;
  virtual void RoundDone();
  virtual bool UseControllerDb() { return use_controller_db_; }
  virtual ~VDeviceInterface();

  uint32_t data_id_ = 0;
  std::string device_type_;
  bool use_controller_db_ = false;
};
