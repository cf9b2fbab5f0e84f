// A ravo36k_419 wired to a recording controller, with helpers to feed answers
// and to capture what the driver prints.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/ravo36k_419.h"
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

  std::shared_ptr<RecordingController> controller;
  std::unique_ptr<ravo36k_419> device;
};

// Captures what the code under test writes to standard output, both through
// printf and through std::cout.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text();  // stops capturing and returns what was written
  std::vector<std::string> lines();

 private:
  int saved_fd_ = -1;
  int file_fd_ = -1;
  bool done_ = false;
  std::string text_;
};
