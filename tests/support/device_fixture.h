// A ravo36k_419 wired to a recording controller, with helpers to feed answers
// and to capture the diagnostic lines the driver writes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/ravo36k_419.h"
#include "protocol/decode_context.h"
#include "tests/support/frames.h"
#include "tests/support/recording_controller.h"

class DeviceFixture : public ::testing::Test {
 protected:
  DeviceFixture();
  // Init with a configuration (JSON text); fails the test on bad JSON.
  void init(const std::string& config_json = "{}", unsigned data_id = 1);
  // Feeds a well-formed answer frame for `cid1` with these INFO bytes.
  void answer(uint8_t cid1, const std::vector<uint8_t>& info, uint8_t rtn = 0);
  void feed(const std::string& bytes);
  // Sets last_round_time_ `seconds` before now.
  void age_last_round(long seconds);

  protocol::DiscardStream quiet;  // the device's lines, unless a test captures them
  std::shared_ptr<RecordingController> controller;
  std::unique_ptr<ravo36k_419> device;
};

// Collects the diagnostic lines a device writes while it lives, and hands the
// device its previous stream back at the end.
template <class Device>
class DiagnosticCapture {
 public:
  explicit DiagnosticCapture(Device& device) : device_(device), saved_(&device.diagnostics()) {
    device.set_diagnostics(lines_);
  }
  ~DiagnosticCapture() { device_.set_diagnostics(*saved_); }
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

  std::ostream& stream() { return lines_; }
  std::string text() const { return lines_.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(lines_.str());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }

 private:
  Device& device_;
  std::ostream* saved_;
  std::ostringstream lines_;
};
