// `ravo36k poll --history FILE.db` (and the site's history under serve): the
// records devices save go into the history store under each device's name,
// as the storage policy allows: a record per device every `every_s` seconds,
// and always the record of a cycle in which an alarm started or ended or
// the link came back. After each stored record the oldest are pruned in a
// small batch when they are older than the policy's days or the file holds
// more than its megabytes. At start the newest record of each device is
// handed back to it.
//
// A record that cannot be stored (a full disk, say) stops the history for
// the rest of the run with one line on the error stream: polling goes on,
// and status() tells the exports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "site/history_policy.h"
#include "store/history_store.h"

struct HistoryStatus {
  bool writing = true;   // false once storing failed; polling went on without history
  uint64_t stored = 0;   // records written in this run
  uint64_t skipped = 0;  // records the policy left out (a stored one was recent enough)
  uint64_t lost = 0;     // records left out because the history had stopped
  uint64_t pruned = 0;   // old records deleted to keep within the policy
  std::string error;     // why the history stopped
};

class HistoryRecorder : public RuntimeListener {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // One line, for the tool's error stream or the service's log.
  using Warn = std::function<void(const std::string& line)>;

  // One name per device, in configuration order; `warn` gets each problem
  // as one line ("history FILE: ..."). Throws ToolError naming the file when
  // it cannot be opened or written, or is not a history database.
  HistoryRecorder(const HistoryPolicy& policy, std::vector<std::string> device_names, Warn warn,
                  WallClock clock = nullptr);

  const std::string& path() const { return policy_.file; }
  const HistoryStatus& status() const { return status_; }
  // Called on the poll thread with the new status whenever a record was
  // stored or the history stopped (for the exports).
  void on_change(std::function<void(const HistoryStatus&)> listener) {
    on_change_ = std::move(listener);
  }
  uint64_t saved() const { return status_.stored; }

  // The record a device saved waits for its cycle's report, which says
  // whether alarms or the link changed: then it is stored or left out.
  void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                     unsigned len) override;
  void cycle_completed(const CycleReport& report) override;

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
  };
  void store(Device& d, std::chrono::system_clock::time_point now);
  void stop(const std::string& why);

  HistoryPolicy policy_;
  std::vector<Device> devices_;
  Warn warn_;
  WallClock clock_;
  std::unique_ptr<HistoryStore> store_;
  HistoryStatus status_;
  std::function<void(const HistoryStatus&)> on_change_;
};

// Local time as the store keeps it: "YYYY-MM-DD HH:MM:SS".
std::string history_time_text(std::chrono::system_clock::time_point t);
