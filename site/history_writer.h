// The history's writes on a thread of their own, so that a slow or failing
// disk never holds up the poll thread: records (with the summary of each
// device's ten minutes and the pruning after each), events, the reopening
// of a file deleted or replaced, and the retry with back-off (1 s doubling to
// 60 s) while storing fails. The poll thread hands over copies and reads
// back notes: the lines to log and the status after each change, in order.
//
// Records wait in a queue of at most RECORD_QUEUE entries: 64 records are a
// minute of a busy site's cycles, more than a sound disk ever lags by and
// few enough (110 KB) to keep. An event goes ahead of the records waiting,
// so the caller that waits for it to be written waits for one write at most.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// "40 records stored" or "40 records stored, 123 lost while the disk was full".
std::string history_summary(const HistoryStatus& s);
// "1 record", "40 records".
std::string history_records_text(uint64_t n);
// The history_gap event of `lost` records not stored from `since_ms` to `until_ms`.
HistoryEvent history_gap_event(int64_t since_ms, int64_t until_ms, uint64_t lost);

// What the writer tells the poll thread: a line to log, or its status changed.
struct HistoryNote {
  std::string line;     // empty: none
  bool status = false;  // `snapshot` is the writer's status after a change
  HistoryStatus snapshot;
};

class HistoryWriter {
 public:
  using Time = std::chrono::system_clock::time_point;
  static constexpr std::size_t RECORD_QUEUE = 64;
  static constexpr std::size_t EVENT_QUEUE = 64;

  // Takes the open store; one summary builder per device.
  HistoryWriter(const HistoryPolicy& policy, std::unique_ptr<HistoryStore> store,
                std::vector<std::string> device_names);
  // Writes what is still queued, then ends the thread.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues a record saved at `now`, taking its bytes (`record` is left
  // empty); false, taking nothing, when the queue is full.
  bool save(std::size_t device, unsigned data_id, Time now, std::vector<unsigned char>& record);
  // Queues an event ahead of the records; returns its number for written(),
  // 0 when the event queue is full (the disk has not answered for long).
  uint64_t event(HistoryEvent e, Time now);
  // Waits until event `n` was written (or left out while storing fails), at
  // most `limit`; true when it was.
  bool written(uint64_t n, std::chrono::milliseconds limit);
  // Queues the end, behind every record: the summaries so far and the
  // tool_stop event, whose text adds `lost_before` (records the poll thread
  // lost) to what the writer lost.
  void stop(Time now, uint64_t lost_before);
  // Waits until nothing is queued or being written, at most `limit`; true when so.
  bool idle(std::chrono::milliseconds limit);
  // Runs `work` on the writer's thread with the store (null after a reopen
  // that failed) and waits for it.
  void call(const std::function<void(HistoryStore*)>& work);

  // True when notes wait: cheap, for the poll thread's every turn.
  bool has_notes() const { return has_notes_.load(std::memory_order_acquire); }
  std::vector<HistoryNote> take_notes();

 private:
  struct Job {
    enum class Kind { record, event, stop, call } kind = Kind::record;
    std::size_t device = 0;
    unsigned data_id = 0;
    Time now;
    std::vector<unsigned char> record;
    HistoryEvent event;
    uint64_t lost_before = 0;
    const std::function<void(HistoryStore*)>* work = nullptr;
  };
  struct Device {
    std::string name;
    SummaryBuilder summary;  // of the records stored in this ten minutes
    int64_t summary_span = 0;
    int64_t summarised_until = 0;  // the last record of the summary written before, 0: none
  };

  void loop();
  void run(Job& job);
  void add_event(HistoryEvent e, Time now);
  void store(Job& job);
  bool save(Job& job);
  void failed(const HistoryError& e, Time now);
  void resumed(Time now);
  void reopen();
  void summarise(Device& d, int64_t at_ms, const std::vector<unsigned char>& record);
  void flush_summary(Device& d);
  void note_line(std::string line);
  void changed();

  // The writer's thread only.
  HistoryPolicy policy_;
  std::unique_ptr<HistoryStore> store_;
  std::vector<Device> devices_;
  HistoryStatus status_;
  Time failed_at_;
  uint64_t lost_at_failure_ = 0;
  Time retry_at_;
  std::chrono::seconds backoff_{1};

  // Shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;  // the writer: a job or the end
  std::condition_variable done_;  // the callers: a job done
  std::deque<Job> events_;        // ahead of the records; calls too
  std::deque<Job> records_;       // the stop too
  std::size_t queued_records_ = 0;
  bool busy_ = false;
  bool ending_ = false;
  uint64_t events_queued_ = 0;
  uint64_t events_done_ = 0;
  std::vector<HistoryNote> notes_;
  std::atomic<bool> has_notes_{false};
  std::thread thread_;
};
