// Prints each completed cycle as a readable block, or as one JSON object
// per line, with the line figures of the cycle.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <vector>

#include "host/runtime.h"
#include "tools/driver_output.h"
#include "tools/record_view.h"

struct PrinterSettings {
  bool json = false;
  int baud = 9600;
  int bits_per_char = 10;  // start, 8 data, stop (and parity)
};

class CyclePrinter : public RuntimeListener {
 public:
  CyclePrinter(DriverOutput& out, const PrinterSettings& settings);

  // In the order the devices are added to the runtime.
  void add_device(const Json::Value& config);
  void cycle_completed(const CycleReport& report) override;
  void link_changed(std::size_t device, bool up) override;
  // What every device received, at the end of the run: on the tool's
  // output, or on stderr with --json.
  void summary(const Runtime& runtime);

 private:
  std::string text_block(const CycleReport& r, const ravo36k_419_Data_t& rec) const;
  Json::Value json_object(const CycleReport& r, const ravo36k_419_Data_t& rec) const;
  std::string device_name(std::size_t device) const;

  DriverOutput& out_;
  PrinterSettings settings_;
  std::vector<RecordShown> shown_;
  std::vector<unsigned> addresses_;
};
