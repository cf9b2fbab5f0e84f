// The loop a host runs around its serial devices: several device objects
// (different addresses) share one port, one command on the line at a time.
// It offers the line with RefreshStatus(), routes every received byte to the
// device whose command is on the line, applies the answer time-outs, and
// hands each completed cycle (record, alarm starts and ends, counters) to a
// listener.
#pragma once

#include <json/value.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/alarm_report.h"
#include "host/clock.h"
#include "host/line_counters.h"
#include "host/qmt_spdevice.h"
#include "host/serial_port.h"
#include "host/sitehost_api.h"

struct SITEHOST_API CycleReport {
  std::size_t device = 0;  // index in the order the devices were added
  QMTSPDevice* object = nullptr;
  uint64_t cycle = 0;  // 1 for the device's first completed cycle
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
};

struct SITEHOST_API RunLimits {
  uint64_t cycles = 0;                    // per device; 0: no bound
  std::chrono::milliseconds duration{0};  // 0: no bound
};

enum class RunEnd { cycles_done, duration, stopped };

class SITEHOST_API Runtime {
 public:
  Runtime(SerialPort& port, RuntimeListener& listener,
          const SteadyClock& clock = SystemSteadyClock::instance());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Takes the device and initialises it with its configuration; returns its index.
  std::size_t add(std::unique_ptr<QMTSPDevice> device, unsigned data_id, const Json::Value& config);
  std::size_t size() const { return slots_.size(); }
  QMTSPDevice& device(std::size_t i) const;
  uint64_t completed(std::size_t i) const;

  // Loops until every device has completed `limits.cycles` cycles, the
  // duration has passed, or `*stop` becomes non-zero (from a signal handler).
  RunEnd run(const RunLimits& limits, const volatile std::sig_atomic_t* stop = nullptr);
  // One turn: time-outs, the line offered, bytes waited for (at most
  // `wait_ms`) and routed, completed cycles delivered.
  void step(int wait_ms);
  static int idle_wait_ms();

 private:
  class Slot;
  friend class Slot;
  void write_from(Slot& slot, const unsigned char* bytes, unsigned len);
  bool line_busy() const;
  void release_held();
  void offer_line();
  void receive(int wait_ms);
  void deliver();

  SerialPort& port_;
  RuntimeListener& listener_;
  const SteadyClock& clock_;
  std::vector<std::shared_ptr<Slot>> slots_;
  Slot* owner_ = nullptr;  // whose command is (or was last) on the line
  std::size_t next_offer_ = 0;
};
