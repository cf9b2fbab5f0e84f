// Any JSON text as a device configuration, handed to InitSetting twice.
#include <json/reader.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::Value config;
  Json::Reader reader;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!reader.parse(text, config)) return 0;
  FuzzDevice f(config);
  f.device.InitSetting(config);
  return 0;
}
