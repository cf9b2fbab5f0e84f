// What the exports show of a site: the newest record of every device, its
// values, active alarms, link and line figures. Written by the poll loop as
// cycles complete, read by the HTTP server's threads; each read is a copy
// taken under the lock, so a slow request never holds up the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/alarm_report.h"
#include "host/host_settings.h"
#include "host/line_counters.h"
#include "protocol/record.h"
#include "site/device_health.h"
#include "site/record_series.h"
#include "site/site_device.h"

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
  // The device's facts, shared by every snapshot of the view.
  std::shared_ptr<const SiteDevice> site = std::make_shared<const SiteDevice>();
  // The configured alarm thresholds by identifier, those with a level only.
  std::map<std::string, ThresholdSetting> thresholds;

  bool have_record = false;
  ravo36k_419_Data_t record{};
  uint64_t cycle = 0;
  double last_cycle = 0;  // Unix time of the newest completed cycle; 0: none yet
  double cycle_seconds = 0;
  bool link_up = true;
  double link_down_at = 0;   // Unix time the link was lost; 0 while it is up
  double watched_since = 0;  // Unix time this run began to poll the device
  SignalValue out_v;
  SignalValue ac;
  std::map<std::string, ActiveAlarm> alarms;  // by identifier
  LineCounters counters;

  Health health(double now) const { return device_health(link_up, last_cycle, now); }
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

// The identifier under which a communications failure is listed with the
// driver's alarms.
constexpr const char* LINK_ALARM_ID = "link";

// While the device is not ok, its communications failure as an alarm of
// level 1 ("communication failure: stale"), since the moment the device
// stopped being ok; false while it is ok.
bool communication_alarm(const DeviceView& d, double now, ActiveAlarm& out);

// Marks the link up or down at `at`.
void set_link(DeviceView& d, bool up, double at);

// The key an alarm is kept under: its identifiers.
std::string alarm_key(const AlarmReport& report);
