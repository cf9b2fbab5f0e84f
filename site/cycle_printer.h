// Prints each completed cycle as a readable block, or as one JSON object
// per line, with the line figures of the cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "site/driver_output.h"
#include "site/record_view.h"
#include "site/site_device.h"
#include "site/stale_watch.h"

// The history entry a restored record came from.
struct RestoredFrom {
  std::string file;
  int64_t entry = 0;
  std::string saved_at;
  std::string text() const {
    return file + " entry " + std::to_string(entry) + " (saved " + saved_at + ")";
  }
};

struct PrinterSettings {
  bool json = false;
  int baud = 9600;
  int bits_per_char = 10;  // start, 8 data, stop (and parity)
};

class CyclePrinter : public RuntimeListener {
 public:
  // A device's value as the cycle's JSON shows it: read, or refused and why.
  struct Value {
    bool ok = false;
    float value = 0.0f;
    std::string refusal;
  };

  CyclePrinter(DriverOutput& out, const PrinterSettings& settings);

  // In the order the devices are added to the runtime.
  void add_device(const SiteDevice& device);
  void cycle_completed(const CycleReport& report) override;
  void link_changed(std::size_t device, bool up) override;
  // The listener's one-argument form stays callable beside the one below.
  using RuntimeListener::restored;
  // A record handed back from the history before polling (cycle 0), and
  // where it came from.
  void restored(const CycleReport& report, const RestoredFrom& from);
  // What every device received, at the end of the run: on the tool's
  // output, or on stderr with --json.
  void summary(const Runtime& runtime);
  // A line about one device: on the tool's output, or on stderr with --json.
  void notice(std::size_t device, const std::string& text);
  // Data gone stale, or fresh again: a line, or with --json an object with
  // "stale" true or false.
  void stale(std::size_t device, const StaleNotice& n);
  // The cycle as one line of `--json` (without the line end); empty when the
  // bytes are not a record. For other listeners (the MQTT state).
  std::string json_text(const CycleReport& report) const;
  // The same text made later, on any thread, by the function returned:
  // what it needs from the device is taken now, on the loop's thread. Null
  // when the bytes are not a record. The printer must outlive the function.
  std::function<std::string()> json_later(const CycleReport& report) const;

 private:
  void text_block(const CycleReport& r, const ravo36k_419_Data_t& rec,
                  const RestoredFrom* from = nullptr);
  // Appends the cycle's JSON object, without a line end.
  void json_object(std::string& out, const CycleReport& r, const ravo36k_419_Data_t& rec,
                   const std::vector<Value>& values, const RestoredFrom* from = nullptr) const;
  void append_device_name(std::string& out, std::size_t device) const;
  std::string device_name(std::size_t device) const;
  bool record_of(const CycleReport& r, ravo36k_419_Data_t& rec) const;

  DriverOutput& out_;
  std::string buf_;  // one cycle's text, reused
  PrinterSettings settings_;
  std::vector<RecordShown> shown_;
  std::vector<unsigned> addresses_;
};
