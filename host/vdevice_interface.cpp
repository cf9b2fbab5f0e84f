/*
 * Fallbacks for devices that do not override these operations: reading a value throws, and loading
 * a record does nothing and returns 0.
 */
#include "host/vdevice_interface.h"

#include <stdexcept>

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

float VDeviceInterface::Get_Value(unsigned int, const std::string&) const {
  throw std::out_of_range("数据未就绪");
}

int VDeviceInterface::LoadFromCache(const std::string& image) {
  // A size beyond int would wrap; -1 keeps it refused.
  const int len = image.size() > 0x7FFFFFFF ? -1 : static_cast<int>(image.size());
  // Dispatches virtually, so a device overriding only the pointer form still receives records
  // passed as strings.
  return LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()), len);
}

int VDeviceInterface::LoadFromCache(const unsigned char*, int) { return 0; }

void VDeviceInterface::RoundDone() {}
