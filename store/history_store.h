// The history store: every saved record of every device, and the events of
// the site (alarm starts and ends, link and port changes, tool starts and
// stops, gaps in the history), in one SQLite file.
//
// Time is kept as integer UTC milliseconds (`at_ms`), indexed with the
// device, so a range reads only the rows inside it. Written in WAL mode
// with synchronous=NORMAL: each record and each event is its own
// transaction, and a crash can lose the last of them but never leaves a
// damaged file. Records are compressed against a preset dictionary.
//
// Files written before the time column are read as they lie (their local
// texts read in the machine's zone, see LocalTextConverter) and gain the
// column the first time they are opened for writing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sitehost_api.h"
#include "store/history_blob.h"

struct sqlite3;
struct sqlite3_stmt;

class SITEHOST_API HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file at the store's path is no longer the one it has open (deleted,
// or replaced by another): nothing was written.
class SITEHOST_API HistoryFileGone : public HistoryError {
 public:
  HistoryFileGone(const std::string& what, bool deleted) : HistoryError(what), deleted(deleted) {}
  bool deleted;  // false: another file took its place
};

struct HistoryEntry {
  int64_t id = 0;
  std::string device;  // the device's name in the host's configuration
  uint32_t data_id = 0;
  int64_t at_ms = 0;       // UTC milliseconds since the epoch
  std::string record;      // the saved bytes, inflated
  bool intact = true;      // false: the stored blob does not inflate (record empty)
  std::size_t stored = 0;  // bytes the blob takes in the file
};

// What happened at a site, beside the records.
namespace history_event {
constexpr const char* ALARM_START = "alarm_start";
constexpr const char* ALARM_END = "alarm_end";
constexpr const char* LINK_DOWN = "link_down";
constexpr const char* LINK_UP = "link_up";
constexpr const char* STALE = "stale";
constexpr const char* TOOL_START = "tool_start";
constexpr const char* TOOL_STOP = "tool_stop";
constexpr const char* PORT_LOST = "port_lost";
constexpr const char* PORT_BACK = "port_back";
constexpr const char* HISTORY_GAP = "history_gap";
}  // namespace history_event

struct HistoryEvent {
  int64_t id = 0;
  std::string device;  // empty for what concerns the whole site (tool, port, history)
  int64_t at_ms = 0;
  std::string kind;      // one of history_event
  std::string alarm_id;  // alarms: the alarm's identifier
  int level = 0;         // alarms: its level
  std::string text;      // alarms: the alarm text; others: what happened, in words
  std::string value;     // alarms: the value text
  int64_t end_ms = 0;    // an alarm start: when it ended (0: not yet, or not known)
};

// What a run of a device's records held, written beside them so that a wide
// range reads a summary instead of every record: from its first to its last
// record, their count and mean instant, and per plotted field an opaque
// blob of counts, least, greatest and summed values (see the recorder).
struct HistorySummary {
  std::string device;
  int64_t first_ms = 0;
  int64_t last_ms = 0;
  int64_t mean_ms = 0;
  uint32_t records = 0;
  std::string data;
  // The last record of the summary before it in the same run (0: none):
  // the run stored nothing in between, so a reader need not look there.
  int64_t after_ms = 0;
};

// Inclusive bounds in UTC milliseconds.
struct HistoryRange {
  int64_t since_ms = std::numeric_limits<int64_t>::min();
  int64_t until_ms = std::numeric_limits<int64_t>::max();
  bool bounded() const {
    return since_ms != std::numeric_limits<int64_t>::min() ||
           until_ms != std::numeric_limits<int64_t>::max();
  }
};

class SITEHOST_API HistoryStore {
 public:
  enum class Access { read_write, read_only };

  // A store is used by one thread at a time; one open read-only by one
  // thread only (its connection takes no lock of its own).
  // Opens or creates the file; throws HistoryError naming the file when it
  // cannot be opened, cannot be written (read_write), or holds tables that
  // are not ours. Read-only, the file must exist and hold the history table;
  // no statement writes to it, though SQLite may finish a write a crash
  // interrupted where the file and its directory allow.
  explicit HistoryStore(const std::string& path, Access access = Access::read_write);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  const std::string& path() const { return path_; }

  // Throws HistoryFileGone, writing nothing, when the path no longer names
  // the file this store opened.
  void save(const std::string& device, uint32_t data_id, int64_t at_ms, const unsigned char* record,
            unsigned len);
  // Writes the event at once; an alarm end also closes its start. Returns its id.
  int64_t add_event(const HistoryEvent& event);
  // Alarm starts of earlier runs that never saw their end are closed at the
  // last instant that run stored for the device (its newest record or event).
  void close_open_alarms();
  void add_summary(const HistorySummary& summary);

  // Deletes at most `batch` of the oldest records when the oldest is older
  // than `older_than_ms` (INT64_MIN: no age limit) or the file's used pages
  // exceed `max_bytes` (0: no size limit); events older than both the limit
  // and the oldest record left go with them. Returns how many records went.
  unsigned prune(int64_t older_than_ms, uint64_t max_bytes, unsigned batch = 64);
  // Bytes of the file's pages that hold data (free pages left out).
  uint64_t used_bytes() const;

  // The newest record of a device; false when it has none.
  bool newest(const std::string& device, HistoryEntry& out) const;
  // The last `count` entries by time, oldest first (all when count is 0).
  std::vector<HistoryEntry> last(unsigned count) const;
  // Every entry within the range, of one device (or of all when `device` is
  // empty), in time order, one at a time; `each` returns false to stop.
  void range(const std::string& device, const HistoryRange& range,
             const std::function<bool(const HistoryEntry&)>& each) const;
  // The entry with this id; false when there is none.
  bool entry(int64_t id, HistoryEntry& out) const;
  // The names records are stored under.
  std::vector<std::string> devices() const;
  // Events within the range, of one device and the site's own (device
  // empty), or of all when `device` is empty; in time order, at most `limit`.
  std::vector<HistoryEvent> events(const std::string& device, const HistoryRange& range,
                                   std::size_t limit = 100000) const;
  // Alarm starts of a device whose span meets the range (started before its
  // end, not ended before its start), in time order, at most `limit`.
  std::vector<HistoryEvent> alarm_spans(const std::string& device, const HistoryRange& range,
                                        std::size_t limit = 10000) const;

  // A device's summaries lying wholly within the range, by their first
  // record; `each` returns false to stop. None in files from before them.
  void summaries(const std::string& device, const HistoryRange& range,
                 const std::function<bool(const HistorySummary&)>& each) const;

  // The plan SQLite chooses for a device's range (EXPLAIN QUERY PLAN details).
  std::string range_plan() const;

 private:
  std::vector<HistoryEvent> select_events(const char* where, const std::string& device,
                                          const HistoryRange& range, std::size_t limit) const;
  void open();
  void open_for_reading();
  void open_for_writing();
  void upgrade();
  void refuse_foreign();
  void require_table();
  bool has_column(const char* table, const char* column) const;
  void remember_identity();
  void check_identity() const;
  void remember_log();
  [[noreturn]] void cannot_write_beside() const;
  void refuse_full_disk() const;
  bool over_size(uint64_t max_bytes);
  void prepare(const char* sql, sqlite3_stmt** stmt) const;
  void exec(const char* sql, const char* what);
  void close();
  HistoryEntry read_row(sqlite3_stmt* s) const;
  void read_row(sqlite3_stmt* s, HistoryEntry& e) const;
  void legacy_rows(const std::string& device, const HistoryRange& range,
                   const std::function<bool(const HistoryEntry&)>& each) const;
  [[noreturn]] void fail(const std::string& what) const;

  std::string path_;
  Access access_;
  bool created_ = false;       // this store made the file
  bool has_encoding_ = false;  // the table has the encoding column (written since compression)
  bool has_time_ = false;      // the table has the UTC column (else: local texts only)
  bool has_text_ = false;      // the table has the old local-text column
  bool has_events_ = false;
  bool has_summaries_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  dev_t wal_dev_ = 0;  // the log beside it, once written
  ino_t wal_ino_ = 0;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* insert_event_ = nullptr;
  sqlite3_stmt* close_alarm_ = nullptr;
  sqlite3_stmt* oldest_ = nullptr;
  sqlite3_stmt* delete_oldest_ = nullptr;
  sqlite3_stmt* delete_events_ = nullptr;
  sqlite3_stmt* newest_ = nullptr;
  sqlite3_stmt* oldest_event_ = nullptr;
  sqlite3_stmt* insert_summary_ = nullptr;
  sqlite3_stmt* delete_summaries_ = nullptr;
  mutable sqlite3_stmt* page_count_ = nullptr;
  mutable sqlite3_stmt* freelist_count_ = nullptr;
  mutable sqlite3_stmt* page_size_ = nullptr;
  mutable uint64_t page_bytes_ = 0;  // the file's page size, once asked
  // The last count of used pages by prune: the bytes, SQLite's count of
  // pages this connection had written then, and prunes since.
  bool counted_ = false;
  uint64_t counted_used_ = 0;
  int counted_written_ = 0;
  unsigned calls_since_count_ = 0;
  RecordPacker packer_;
  mutable RecordUnpacker unpacker_;
};
