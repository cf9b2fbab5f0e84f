// The history store: every saved record of every device in one SQLite file.
// Written in WAL mode with synchronous=NORMAL: each record is one statement
// and its own transaction, and a crash can lose the last records but never
// leaves a damaged file. Records are kept zlib-compressed when that is
// smaller; files written before compression existed read the same.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sitehost_api.h"

struct sqlite3;
struct sqlite3_stmt;

class SITEHOST_API HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HistoryEntry {
  int64_t id = 0;
  std::string device;  // the device's name in the host's configuration
  uint32_t data_id = 0;
  std::string time;        // local time of saving, "YYYY-MM-DD HH:MM:SS"
  std::string record;      // the saved bytes, inflated
  bool intact = true;      // false: the stored blob does not inflate (record empty)
  std::size_t stored = 0;  // bytes the blob takes in the file
};

// Times for `between`: texts compared with the stored local times, so a
// prefix such as "2026-12-18" or "2026-12-18 10:00" works as well.
struct HistoryRange {
  std::string since;  // empty: from the first
  std::string until;  // empty: to the last
};

class SITEHOST_API HistoryStore {
 public:
  enum class Access { read_write, read_only };

  // Opens or creates the file; throws HistoryError naming the file when it
  // cannot be opened, cannot be written (read_write), or holds tables that
  // are not ours. Read-only, the file must exist and hold the history table;
  // no statement writes to it, though SQLite may finish a write a crash
  // interrupted where the file and its directory allow.
  explicit HistoryStore(const std::string& path, Access access = Access::read_write);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  void save(const std::string& device, uint32_t data_id, const std::string& time,
            const unsigned char* record, unsigned len);
  // Deletes at most `batch` of the oldest records when the oldest is older
  // than `older_than` (a stored-time text; empty: no age limit) or the file's
  // used pages exceed `max_bytes` (0: no size limit). Returns how many went.
  unsigned prune(const std::string& older_than, uint64_t max_bytes, unsigned batch = 64);
  // Bytes of the file's pages that hold data (free pages left out).
  uint64_t used_bytes() const;

  // The newest record of a device; false when it has none.
  bool newest(const std::string& device, HistoryEntry& out) const;
  // The last `count` entries, oldest first (all when count is 0).
  std::vector<HistoryEntry> last(unsigned count) const;
  // The entries saved within the range, oldest first.
  std::vector<HistoryEntry> between(const HistoryRange& range) const;
  // The entry with this id; false when there is none.
  bool entry(int64_t id, HistoryEntry& out) const;
  // Every entry of a device saved from `from` to `to` (inclusive, "YYYY-MM-DD
  // HH:MM:SS"), oldest first, one at a time; `each` returns false to stop.
  void range(const std::string& device, const std::string& from, const std::string& to,
             const std::function<bool(const HistoryEntry&)>& each) const;

 private:
  void open();
  void open_for_reading();
  void open_for_writing();
  void refuse_foreign();
  void require_table();
  bool has_encoding_column() const;
  [[noreturn]] void cannot_write_beside() const;
  void refuse_full_disk() const;
  void prepare(const char* sql, sqlite3_stmt** stmt);
  void close();
  std::vector<HistoryEntry> rows(sqlite3_stmt* s) const;
  [[noreturn]] void fail(const std::string& what) const;
  std::string path_;
  Access access_;
  bool created_ = false;       // this store made the file
  bool has_encoding_ = false;  // the table has the encoding column (written since compression)
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* newest_ = nullptr;
};
