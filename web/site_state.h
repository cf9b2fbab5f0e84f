// What the exports show of a site: the newest record of every device, its
// values, active alarms, link and line figures. Written by the poll loop as
// cycles complete, read by the HTTP server's threads; each read is a copy
// taken under the lock, so a slow request never holds up the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/alarm_report.h"
#include "host/line_counters.h"
#include "protocol/record.h"

// The plug-in refuses values older than this; the exports follow it.
constexpr double STALE_AFTER_SECONDS = 60.0;

struct ActiveAlarm {
  AlarmReport report;
  double since = 0;  // Unix time of the cycle that started it
};

// An alarm that started and ended while this process ran.
struct AlarmSpan {
  std::size_t device = 0;
  AlarmReport report;
  double start = 0;
  double end = 0;  // 0 while it lasts
};

struct SignalValue {
  bool ok = false;
  float value = 0.0f;
  std::string refusal;  // the plug-in's own text when it refused
};

struct DeviceView {
  std::string name;  // the device's name in the configuration
  unsigned address = 1;
  bool has_ac = true;
  bool has_dc = false;
  int b_mode = 1;

  bool have_record = false;
  ravo36k_419_Data_t record{};
  uint64_t cycle = 0;
  double last_cycle = 0;  // Unix time of the newest completed cycle; 0: none yet
  double cycle_seconds = 0;
  bool link_up = true;
  SignalValue out_v;
  SignalValue ac;
  std::map<std::string, ActiveAlarm> alarms;  // by identifier
  LineCounters counters;

  // No completed cycle within the plug-in's window: values are not current.
  bool stale(double now) const { return last_cycle <= 0 || now - last_cycle > STALE_AFTER_SECONDS; }
};

struct SiteSnapshot {
  std::string site;
  std::string history_file;     // empty without a history
  bool history_writing = true;  // false once storing failed (a full disk): polling goes on
  uint64_t history_stored = 0;  // records stored in this run
  uint64_t history_lost = 0;    // records not stored because the history stopped
  std::vector<DeviceView> devices;
  std::vector<AlarmSpan> spans;
  bool mqtt = false;                             // an MQTT export runs beside
  std::map<std::string, uint64_t> mqtt_refused;  // messages from the broker refused, by reason
};

class SiteState {
 public:
  explicit SiteState(std::string site, std::string history_file = "");

  void add_device(const DeviceView& device);
  // The device's view is changed by `change` under the lock.
  template <class F>
  void update(std::size_t device, F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device < site_.devices.size()) change(site_.devices[device]);
  }
  void history_changed(bool writing, uint64_t stored, uint64_t lost);
  void mqtt_refused_changed(const std::map<std::string, uint64_t>& refused);
  void alarm_started(std::size_t device, const AlarmReport& report, double at);
  void alarm_ended(std::size_t device, const AlarmReport& report, double at);
  SiteSnapshot snapshot() const;
  std::string site_name() const;
  std::string device_name(std::size_t device) const;

 private:
  mutable std::mutex mutex_;
  SiteSnapshot site_;
  static constexpr std::size_t MAX_SPANS = 1000;
};

// A second DC screen that the device never filled is all zero bytes.
bool dc_screen_present(const dc_screen_t& screen);

// The key an alarm is kept under: its identifiers.
std::string alarm_key(const AlarmReport& report);
