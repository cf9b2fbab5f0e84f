// What every fuzz target shares: a quiet standard output (the driver's
// diagnostic lines would drown the fuzzer's) and a device on a recording
// controller.
#pragma once

#include <json/value.h>

#include <cstdio>
#include <memory>

#include "device/ravo36k_419.h"
#include "tests/support/recording_controller.h"

inline void silence_stdout() {
  static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)done;
}

struct FuzzDevice {
  explicit FuzzDevice(const Json::Value& config = Json::Value(Json::objectValue)) {
    silence_stdout();
    device.Init(controller, 1, config);
  }
  void feed(const std::string& bytes) {
    std::string copy = bytes;
    if (!copy.empty())
      device.process(reinterpret_cast<unsigned char*>(&copy[0]),
                     static_cast<unsigned>(copy.size()));
  }
  std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
  ravo36k_419 device;
};
