// What every fuzz target shares: a device on a recording controller whose
// diagnostic lines are formatted and dropped (they would drown the fuzzer's).
#pragma once

#include <json/value.h>

#include <memory>

#include "device/ravo36k_419.h"
#include "protocol/decode_context.h"
#include "tests/support/recording_controller.h"

inline protocol::DiscardStream& fuzz_lines() {
  static protocol::DiscardStream lines;
  return lines;
}

struct FuzzDevice {
  explicit FuzzDevice(const Json::Value& config = Json::Value(Json::objectValue)) {
    device.set_diagnostics(fuzz_lines());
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
