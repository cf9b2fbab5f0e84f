/*
 * Keeps saved device records in a single SQLite table and reads them back by id, by device and
 * time, or newest first. Opening checks that the file belongs to this store before it creates
 * anything, then prepares the insert and newest-record statements, which live as long as the
 * connection; the other queries prepare and finalize their own. Row order rests on the growing id
 * rather than the stored time. SQLite failures that are detected go through one function that
 * throws HistoryError with the file's path.
 */
#include "host/history_store.h"

#include <sqlite3.h>

namespace {

// AUTOINCREMENT never reuses an id, even after rows are deleted, so a higher id means a later
// insert. The index on device and id lets the newest row of a device be found without a scan or
// sort. IF NOT EXISTS makes the script harmless on a file that already has the table, but it also
// leaves a table with different columns as it is; preparing the statements afterwards is what
// detects that.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS ravo36k_history ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " device TEXT NOT NULL,"
    " data_id INTEGER NOT NULL,"
    " saved_at TEXT NOT NULL,"
    " record BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ravo36k_history_device ON ravo36k_history(device, id);";

// A statement that is reset however the scope is left.
struct Reset {
  sqlite3_stmt* stmt;
  // A statement left un-reset after a step can keep its transaction and lock open, and the next
  // bind on it would fail. Clearing the bindings also drops the copies SQLite made of the last
  // values.
  ~Reset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// Expects the column order id, device, data_id, saved_at, record, so each SELECT in this store
// must list them that way. Everything is copied out, because SQLite's column pointers die with the
// next step, reset or finalize.
HistoryEntry read_row(sqlite3_stmt* s) {
  HistoryEntry e;
  e.id = sqlite3_column_int64(s, 0);
  e.device = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
  e.data_id = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
  e.time = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
  const void* blob = sqlite3_column_blob(s, 4);
  // The length is passed explicitly since a record may contain zero bytes.
  e.record.assign(static_cast<const char*>(blob), static_cast<size_t>(sqlite3_column_bytes(s, 4)));
  return e;
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path, Access access) : path_(path), access_(access) {
  try {
    open();
  } catch (...) {
    close();  // the destructor does not run for a constructor that throws
    throw;
  }
}

void HistoryStore::open() {
  const bool writing = access_ == Access::read_write;
  if (sqlite3_open_v2(path_.c_str(), &db_,
                      writing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK)
    fail("cannot open");
  // Another process holding a lock is waited for up to two seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(db_, 2000);
  // A file that is not SQLite, or SQLite with tables of someone else's, is refused.
  sqlite3_stmt* probe = nullptr;
  // SQLite reads the file lazily, so a file that is not a database usually passes the open and
  // fails only here. A new, empty file yields no rows and is accepted. sqlite_sequence is exempt
  // because SQLite creates it itself for AUTOINCREMENT.
  if (sqlite3_prepare_v2(db_,
                         "SELECT name FROM sqlite_master WHERE type='table'"
                         " AND name NOT IN ('ravo36k_history','sqlite_sequence')",
                         -1, &probe, nullptr) != SQLITE_OK)
    fail("is not a history database");
  const int step = sqlite3_step(probe);
  sqlite3_finalize(probe);
  if (step == SQLITE_ROW) fail("is not a ravo36k history database (it holds other tables)");
  if (step != SQLITE_DONE) fail("is not a history database");
  if (!writing) {
    // A read-only connection cannot create the table, so it has to exist already. insert_ stays
    // null in this mode, which is how save recognises it.
    require_table();
  } else {
    if (sqlite3_exec(db_, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK)
      fail("cannot create the history table");
    if (sqlite3_prepare_v2(db_,
                           "INSERT INTO ravo36k_history(device, data_id, saved_at, record)"
                           " VALUES(?1, ?2, ?3, ?4)",
                           -1, &insert_, nullptr) != SQLITE_OK)
      fail("has an unexpected history table");
  }
  if (sqlite3_prepare_v2(db_,
                         "SELECT id, device, data_id, saved_at, record FROM ravo36k_history"
                         " WHERE device = ?1 ORDER BY id DESC LIMIT 1",
                         -1, &newest_, nullptr) != SQLITE_OK)
    fail("has an unexpected history table");
}

void HistoryStore::require_table() {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(
          db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='ravo36k_history'", -1, &s,
          nullptr) != SQLITE_OK)
    fail("is not a history database");
  // The step result is kept before finalizing: a row means the table exists, SQLITE_DONE means the
  // file is readable but lacks it, and anything else is a read error.
  const int step = sqlite3_step(s);
  sqlite3_finalize(s);
  if (step == SQLITE_DONE) fail("is not a ravo36k history database (no history table)");
  if (step != SQLITE_ROW) fail("is not a history database");
}

HistoryStore::~HistoryStore() { close(); }

// Statements must be finalized first, since sqlite3_close refuses a connection that still has
// some. This also works after an open that failed halfway: SQLite accepts null for each of these
// calls, and a failed open can still leave a handle that needs closing.
void HistoryStore::close() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(newest_);
  sqlite3_close(db_);
  insert_ = newest_ = nullptr;
  db_ = nullptr;
}

void HistoryStore::fail(const std::string& what) const {
  std::string msg = path_ + ": " + what;
  // SQLite's own message is added only when its last call failed, so a refusal decided here, such
  // as finding other tables, carries no misleading "not an error" suffix.
  if (db_ && sqlite3_errcode(db_) != SQLITE_OK)
    msg += std::string(" (") + sqlite3_errmsg(db_) + ")";
  throw HistoryError(msg);
}

// No transaction is opened here, so SQLite commits the row by itself when the step completes; on
// failure nothing of the record remains.
void HistoryStore::save(const std::string& device, uint32_t data_id, const std::string& time,
                        const unsigned char* record, unsigned len) {
  // This check comes before the Reset guard so that a read-only store reports a clear error
  // without touching a statement.
  if (insert_ == nullptr) fail("is open read-only");
  Reset reset{insert_};
  sqlite3_bind_text(insert_, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 2, data_id);
  sqlite3_bind_text(insert_, 3, time.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert_, 4, record, static_cast<int>(len), SQLITE_TRANSIENT);
  if (sqlite3_step(insert_) != SQLITE_DONE) fail("cannot save a record");
}

bool HistoryStore::newest(const std::string& device, HistoryEntry& out) const {
  Reset reset{newest_};
  sqlite3_bind_text(newest_, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  const int step = sqlite3_step(newest_);
  if (step == SQLITE_DONE) return false;
  if (step != SQLITE_ROW) fail("cannot read the history");
  // The row is copied into out before the guard resets the statement on return. When there is no
  // row or an error, out keeps its old contents.
  out = read_row(newest_);
  return true;
}

// The inner query picks the highest ids and the outer one turns them round: with ids 1 to 5 and a
// count of 2 it picks 5 and 4 and returns 4, 5. Entries of all devices are mixed.
std::vector<HistoryEntry> HistoryStore::last(unsigned count) const {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT * FROM (SELECT id, device, data_id, saved_at, record"
                         " FROM ravo36k_history ORDER BY id DESC LIMIT ?1) ORDER BY id",
                         -1, &s, nullptr) != SQLITE_OK)
    fail("cannot read the history");
  // A negative LIMIT means no limit in SQLite, which is how a count of 0 returns everything.
  sqlite3_bind_int64(s, 1, count == 0 ? -1 : static_cast<sqlite3_int64>(count));
  std::vector<HistoryEntry> out;
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) out.push_back(read_row(s));
  sqlite3_finalize(s);
  if (step != SQLITE_DONE) fail("cannot read the history");
  return out;
}

bool HistoryStore::entry(int64_t id, HistoryEntry& out) const {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT id, device, data_id, saved_at, record FROM ravo36k_history"
                         " WHERE id = ?1",
                         -1, &s, nullptr) != SQLITE_OK)
    fail("cannot read the history");
  sqlite3_bind_int64(s, 1, id);
  const int step = sqlite3_step(s);
  if (step == SQLITE_ROW) out = read_row(s);
  sqlite3_finalize(s);
  if (step != SQLITE_ROW && step != SQLITE_DONE) fail("cannot read the history");
  return step == SQLITE_ROW;
}

// Times are compared as text, which matches time order only because the format is fixed-width with
// the largest unit first. A bound of another shape, such as a date alone, compares as a prefix: as
// `to` it excludes that whole day.
void HistoryStore::range(const std::string& device, const std::string& from,
                         const std::string& to,
                         const std::function<bool(const HistoryEntry&)>& each) const {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT id, device, data_id, saved_at, record FROM ravo36k_history"
                         " WHERE device = ?1 AND saved_at >= ?2 AND saved_at <= ?3 ORDER BY id",
                         -1, &s, nullptr) != SQLITE_OK)
    fail("cannot read the history");
  // The callback may stop early or throw, so finalizing is tied to the scope rather than to the
  // end of the loop.
  struct Finalize {
    sqlite3_stmt* stmt;
    ~Finalize() { sqlite3_finalize(stmt); }
  } finalize{s};
  sqlite3_bind_text(s, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, from.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, to.c_str(), -1, SQLITE_TRANSIENT);
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW)
    if (!each(read_row(s))) return;
  if (step != SQLITE_DONE) fail("cannot read the history");
}
