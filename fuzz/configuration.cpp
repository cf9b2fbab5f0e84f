// Any JSON text as a device configuration, handed to Init and then to
// InitSetting once more.
#include <json/reader.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::Value config;
  Json::Reader reader;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!reader.parse(text, config)) return 0;
  // The host refuses a wrong "thresholds" member before any setting is read.
  try {
    FuzzDevice f(config);
    f.device.InitSetting(config);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
