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
//
// The writes run on the history's own thread (site/history_writer.h): the
// poll thread decides what is stored and hands over a copy. A record that
// finds the writer's queue full is lost like one that failed to store, with
// one line, and kept as a history_gap event once the writer catches up. An
// event is waited for (at most EVENT_WAIT) so that it is in the file before
// the front logs it. What the writer reports (lines, the status) reaches the
// log and the on_change listeners on the poll thread, at its next call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "site/history_policy.h"
#include "site/history_writer.h"
#include "store/history_store.h"

class HistoryRecorder : public RuntimeListener {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // One line, for the tool's error stream or the service's log.
  using Warn = std::function<void(const std::string& line)>;

  // How long the poll thread waits for an event's write: a sound disk takes
  // milliseconds; one that takes longer must not stop the polling.
  static constexpr std::chrono::seconds EVENT_WAIT{2};

  // One name per device, in configuration order; `warn` gets each problem
  // as one line ("history FILE: ..."). Throws ToolError naming the file when
  // it cannot be opened or written, or is not a history database. Writes the
  // tool_start event (`tool` says which command).
  HistoryRecorder(const HistoryPolicy& policy, std::vector<std::string> device_names, Warn warn,
                  WallClock clock = nullptr, const std::string& tool = "ravo36k");
  // finish() without a limit.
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
  std::string summary() const { return history_summary(status_); }

  // For callers that feed records faster than any disk writes them (a
  // benchmark, a test): a full queue waits for the writer instead of
  // losing the record.
  void wait_when_full() { wait_when_full_ = true; }
  // Waits until everything handed over is written and its notes are taken
  // (status, lines, listeners): the status is then up to date.
  void settle();
  // Writes what is queued, each device's last summary and the tool_stop
  // event, waiting at most `limit` (the rest is still written before the
  // recorder is destroyed); takes the notes. Once.
  void finish(std::chrono::milliseconds limit);

  // The record a device saved waits for its cycle's report, which says
  // whether alarms or the link changed: then it is stored or left out.
  void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                     unsigned len) override;
  void cycle_completed(const CycleReport& report) override;
  void link_changed(std::size_t device, bool up) override;
  // Watches for devices whose values went stale (no cycle for 60 s), and
  // takes the writer's notes.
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
  };
  void store(Device& d, std::size_t index, std::chrono::system_clock::time_point now);
  void dropped(std::chrono::system_clock::time_point now);
  void caught_up(std::chrono::system_clock::time_point now);
  void event(HistoryEvent e, bool wait = true);
  void take_notes();
  void changed();

  HistoryPolicy policy_;
  std::vector<Device> devices_;
  Warn warn_;
  WallClock clock_;
  std::unique_ptr<HistoryWriter> writer_;
  HistoryStatus status_;
  HistoryStatus written_;  // the writer's status as last told
  std::vector<std::function<void(const HistoryStatus&)>> on_change_;
  bool wait_when_full_ = false;
  bool finished_ = false;
  // Records lost to a full queue: in all, and since the writer fell behind.
  uint64_t dropped_ = 0;
  uint64_t dropping_ = 0;
  std::chrono::system_clock::time_point dropping_since_;
};

// UTC milliseconds since the epoch, as the store keeps instants.
int64_t history_ms(std::chrono::system_clock::time_point t);
