// The history store: every saved record of every device in one SQLite file,
// written with prepared statements, each record in its own transaction so a
// failed run leaves only complete records behind.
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
  std::string time;    // local time of saving, "YYYY-MM-DD HH:MM:SS"
  std::string record;  // the saved bytes
};

class SITEHOST_API HistoryStore {
 public:
  enum class Access { read_write, read_only };

  // Opens or creates the file; throws HistoryError naming the file when it
  // cannot be opened or holds tables that are not ours. Read-only, the file
  // must exist and hold the history table; nothing is written to it.
  explicit HistoryStore(const std::string& path, Access access = Access::read_write);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  void save(const std::string& device, uint32_t data_id, const std::string& time,
            const unsigned char* record, unsigned len);
  // The newest record of a device; false when it has none.
  bool newest(const std::string& device, HistoryEntry& out) const;
  // The last `count` entries, oldest first (all when count is 0).
  std::vector<HistoryEntry> last(unsigned count) const;
  // The entry with this id; false when there is none.
  bool entry(int64_t id, HistoryEntry& out) const;
  // Every entry of a device saved from `from` to `to` (inclusive, "YYYY-MM-DD
  // HH:MM:SS"), oldest first, one at a time; `each` returns false to stop.
  void range(const std::string& device, const std::string& from, const std::string& to,
             const std::function<bool(const HistoryEntry&)>& each) const;

 private:
  void open();
  void require_table();
  void close();
  [[noreturn]] void fail(const std::string& what) const;
  std::string path_;
  Access access_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* newest_ = nullptr;
};
