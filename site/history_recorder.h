// `ravo36k poll --history FILE.db` (and the site's history under serve): the
// records devices save go into the history store under each device's name,
// as the storage policy allows: a record per device every `every_s` seconds,
// and always the record of a cycle in which an alarm started or ended or
// the link came back. After each stored record the oldest are pruned in a
// small batch when they are older than the policy's days or the file holds
// more than its megabytes. At start the newest record of each device is
// handed back to it.
//
// What happens is written as events the moment it is reported: alarm starts
// and ends, link down and up, values gone stale, the tool's start and stop,
// the port lost and back, and gaps in the history.
//
// A record that cannot be stored (a full disk, say) is counted as lost and
// said in one line; polling goes on, and storing is tried again with
// back-off (1 s doubling to 60 s) until it works, which is said in one line
// and kept as a history_gap event. A file deleted or replaced while open is
// noticed before a write and made anew (or the new one used), with one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "site/history_policy.h"
#include "site/record_summary.h"
#include "store/history_store.h"

struct HistoryStatus {
  bool writing = true;     // false while storing fails; polling goes on, storing is retried
  uint64_t stored = 0;     // records written in this run
  uint64_t skipped = 0;    // records the policy left out (a stored one was recent enough)
  uint64_t lost = 0;       // records the policy wanted that could not be stored
  uint64_t pruned = 0;     // old records deleted to keep within the policy
  std::string error;       // why storing failed last
  bool disk_full = false;  // that failure was a full file system
};

class HistoryRecorder : public RuntimeListener {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // One line, for the tool's error stream or the service's log.
  using Warn = std::function<void(const std::string& line)>;

  // One name per device, in configuration order; `warn` gets each problem
  // as one line ("history FILE: ..."). Throws ToolError naming the file when
  // it cannot be opened or written, or is not a history database. Writes the
  // tool_start event (`tool` says which command).
  HistoryRecorder(const HistoryPolicy& policy, std::vector<std::string> device_names, Warn warn,
                  WallClock clock = nullptr, const std::string& tool = "ravo36k");
  // Writes the tool_stop event.
  ~HistoryRecorder() override;

  const std::string& path() const { return policy_.file; }
  const HistoryStatus& status() const { return status_; }
  // Adds a listener, called on the poll thread with the new status whenever
  // a record was stored or lost or storing stopped or resumed: each export
  // that shows the history's state adds its own.
  void on_change(std::function<void(const HistoryStatus&)> listener) {
    on_change_.push_back(std::move(listener));
  }
  uint64_t saved() const { return status_.stored; }
  // "40 records stored" or "40 records stored, 123 lost while the disk was full".
  std::string summary() const;

  // The record a device saved waits for its cycle's report, which says
  // whether alarms or the link changed: then it is stored or left out.
  void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                     unsigned len) override;
  void cycle_completed(const CycleReport& report) override;
  void link_changed(std::size_t device, bool up) override;
  // Watches for devices whose values went stale (no cycle for 60 s).
  void turn_done() override;
  // The serial port was lost (`open` false) or opened again; `what` says how.
  void port_changed(bool open, const std::string& what);

  // The newest entry of a device; false when it has none.
  bool newest(std::size_t device, HistoryEntry& out) const;

 private:
  struct Device {
    std::string name;
    bool has_pending = false;
    unsigned data_id = 0;
    std::vector<unsigned char> pending;
    bool stored_once = false;
    std::chrono::system_clock::time_point last_stored;
    std::chrono::system_clock::time_point last_cycle;
    bool cycled = false;
    bool stale = false;
    SummaryBuilder summary;  // of the records stored in this ten minutes
    int64_t summary_span = 0;
    int64_t summarised_until = 0;  // the last record of the summary written before, 0: none
  };
  void summarise(Device& d, int64_t at_ms);
  void flush_summary(Device& d);
  void store(Device& d, std::chrono::system_clock::time_point now);
  bool save(Device& d, std::chrono::system_clock::time_point now);
  void failed(const HistoryError& e, std::chrono::system_clock::time_point now);
  void resumed(std::chrono::system_clock::time_point now);
  void event(HistoryEvent e);
  void changed();
  void reopen();

  HistoryPolicy policy_;
  std::vector<Device> devices_;
  Warn warn_;
  WallClock clock_;
  std::unique_ptr<HistoryStore> store_;
  HistoryStatus status_;
  std::vector<std::function<void(const HistoryStatus&)>> on_change_;
  // While storing fails: when it failed, what was lost since, the next try.
  std::chrono::system_clock::time_point failed_at_;
  uint64_t lost_at_failure_ = 0;
  std::chrono::system_clock::time_point retry_at_;
  std::chrono::seconds backoff_{1};
};

// UTC milliseconds since the epoch, as the store keeps instants.
int64_t history_ms(std::chrono::system_clock::time_point t);
