// The loop a host runs around its serial devices: several device objects
// (different addresses) share one port, one command on the line at a time.
// It offers the line with RefreshStatus(), routes every received byte to the
// device whose command is on the line, applies the answer time-outs, and
// hands each completed cycle (record, alarm starts and ends, counters), every
// record a device saves and, if asked, every byte on the line to a listener.
#pragma once

#include <json/value.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/alarm_report.h"
#include "host/clock.h"
#include "host/line_counters.h"
#include "host/qmt_spdevice.h"
#include "host/line_port.h"
#include "host/serial_port.h"
#include "host/sitehost_api.h"

struct SITEHOST_API CycleReport {
  std::size_t device = 0;  // index in the order the devices were added
  QMTSPDevice* object = nullptr;
  uint64_t cycle = 0;  // 1 for the device's first completed cycle; 0 for a restore
  int data_id = 0;
  std::vector<unsigned char> record;  // as published
  std::vector<AlarmEvent> events;     // starts and ends since the previous report
  std::vector<bool> link_changes;     // link down (false) / up (true) since then
  LineCounters counters;              // after the cycle
  uint64_t chars_sent = 0;            // characters on the line since the previous report
  uint64_t chars_received = 0;
};

class SITEHOST_API RuntimeListener {
 public:
  virtual ~RuntimeListener();
  virtual void cycle_completed(const CycleReport& report) = 0;
  virtual void link_changed(std::size_t device, bool up);
  // A record the device saved to its history (SaveDeviceHistory) in a cycle,
  // with the data id of its last publication.
  virtual void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                             unsigned len);
  // What the device published while it took a saved record (Runtime::restore).
  virtual void restored(const CycleReport& report);
  // Bytes written for a device, or read while its command was (last) on the line.
  virtual void line_bytes(std::size_t device, bool sent, const unsigned char* bytes,
                          std::size_t len);
  // After every turn of the loop, for what watches the time between events.
  virtual void turn_done();
};

struct SITEHOST_API RunLimits {
  uint64_t cycles = 0;                    // per device; 0: no bound
  std::chrono::milliseconds duration{0};  // 0: no bound
};

enum class RunEnd { cycles_done, duration, stopped };

class SITEHOST_API Runtime {
 public:
  // `wall` is the clock the drivers' start guards read: an idle line is
  // offered again when it turns to a new second.
  Runtime(LinePort& port, RuntimeListener& listener,
          const SteadyClock& clock = SystemSteadyClock::instance(),
          const WallClock& wall = SystemWallClock::instance());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Takes the device and initialises it with its configuration; returns its index.
  std::size_t add(std::unique_ptr<QMTSPDevice> device, unsigned data_id, const Json::Value& config);
  std::size_t size() const { return slots_.size(); }
  QMTSPDevice& device(std::size_t i) const;
  uint64_t completed(std::size_t i) const;

  // Hands a saved record to device i (LoadFromCache) and reports what it
  // publishes as restored, not as a cycle. What the device saves meanwhile is
  // dropped: it is the record just handed in, with a new time stamp.
  // Returns LoadFromCache's result.
  int restore(std::size_t i, const unsigned char* record, unsigned len);

  // Loops until every device has completed `limits.cycles` cycles, the
  // duration has passed, or `*stop` becomes non-zero (from a signal handler).
  RunEnd run(const RunLimits& limits, const volatile std::sig_atomic_t* stop = nullptr);
  // One turn: time-outs, the line offered, bytes waited for (at most
  // `wait_ms`, and no longer than the next time-out) and routed, completed
  // cycles delivered.
  void step(int wait_ms);
  // The same turn without offering the line: no cycle starts. For waiting on
  // the answer to a command sent outside the poll cycle (a control command).
  void step_without_polling(int wait_ms);
  // Called by run() before every turn, on the loop's thread: work from
  // outside that must run between turns (commands received over MQTT).
  void set_turn_hook(std::function<void()> hook) { turn_hook_ = std::move(hook); }
  // No device has a command on the line.
  bool line_idle() const { return !line_busy(); }

 private:
  class Slot;
  friend class Slot;
  void write_from(Slot& slot, const unsigned char* bytes, unsigned len);
  bool line_busy() const;
  void release_held();
  void offer_line();
  std::chrono::nanoseconds until_next_timeout(std::chrono::nanoseconds cap) const;
  void receive(std::chrono::nanoseconds wait);
  std::size_t read_into(Slot* target);
  void deliver();
  void turn(std::chrono::nanoseconds wait, bool offer);

  LinePort& port_;
  RuntimeListener& listener_;
  const SteadyClock& clock_;
  const WallClock& wall_;
  // The awaited answer keeps the line's pace, so it is read in runs; one
  // that falls behind is read as it comes until the next command.
  bool runs_ = true;
  std::vector<std::shared_ptr<Slot>> slots_;
  Slot* owner_ = nullptr;  // whose command is (or was last) on the line
  std::size_t next_offer_ = 0;
  std::function<void()> turn_hook_;
};
