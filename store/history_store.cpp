#include "store/history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "store/history_blob.h"

namespace {

// New files take no AUTOINCREMENT: the oldest records are the ones pruned,
// so ids are never reused, and each insert writes one page less.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS ravo36k_history ("
    " id INTEGER PRIMARY KEY,"
    " device TEXT NOT NULL,"
    " data_id INTEGER NOT NULL,"
    " saved_at TEXT NOT NULL,"
    " record BLOB NOT NULL,"
    " encoding INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS ravo36k_history_device ON ravo36k_history(device, id);";

// How a record blob is stored.
constexpr int RAW = 0;
constexpr int ZLIB = 1;
// Room the log's index and a first few records need.
constexpr uint64_t MIN_FREE_BYTES = 256 * 1024;

// A statement that is reset however the scope is left.
struct Reset {
  sqlite3_stmt* stmt;
  ~Reset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

struct Finalize {
  sqlite3_stmt* stmt = nullptr;
  ~Finalize() { sqlite3_finalize(stmt); }
};

const char* text_column(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// Columns: id, device, data_id, saved_at, record, encoding.
HistoryEntry read_row(sqlite3_stmt* s) {
  HistoryEntry e;
  e.id = sqlite3_column_int64(s, 0);
  e.device = text_column(s, 1);
  e.data_id = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
  e.time = text_column(s, 3);
  const void* blob = sqlite3_column_blob(s, 4);
  const int bytes = sqlite3_column_bytes(s, 4);
  e.stored = static_cast<std::size_t>(bytes);
  switch (sqlite3_column_int(s, 5)) {
    case RAW:
      if (bytes > 0) e.record.assign(static_cast<const char*>(blob), static_cast<size_t>(bytes));
      break;
    case ZLIB:
      e.intact = inflate_record(blob, bytes, e.record);
      if (!e.intact) e.record.clear();
      break;
    default:
      e.intact = false;
  }
  return e;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A write-ahead log with frames in it: records that are not yet in the file.
bool holds_frames(const std::string& wal) {
  struct stat st {};
  return ::stat(wal.c_str(), &st) == 0 && st.st_size > 0;
}

// An SQLite URI for a file path: only '%', '?' and '#' need escaping.
std::string uri_of(const std::string& path) {
  std::string out = "file:";
  for (char c : path) {
    if (c == '%')
      out += "%25";
    else if (c == '?')
      out += "%3f";
    else if (c == '#')
      out += "%23";
    else
      out += c;
  }
  return out;
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path, Access access) : path_(path), access_(access) {
  try {
    open();
  } catch (...) {
    close();  // the destructor does not run for a constructor that throws
    // A file this call created and could not make a history (a full disk)
    // is not left behind half made.
    if (created_)
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((path_ + suffix).c_str());
    throw;
  }
}

void HistoryStore::open() {
  // SQLite would block on a FIFO and write into a device; a directory gives
  // it no file at all.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw HistoryError(path_ + (S_ISDIR(st.st_mode) ? ": is a directory, not a history database"
                                                    : ": is not a regular file"));
  if (access_ == Access::read_write)
    open_for_writing();
  else
    open_for_reading();
  has_encoding_ = has_encoding_column();
  prepare(has_encoding_ ? "SELECT id, device, data_id, saved_at, record, encoding"
                          " FROM ravo36k_history WHERE device = ?1 ORDER BY id DESC LIMIT 1"
                        : "SELECT id, device, data_id, saved_at, record, 0"
                          " FROM ravo36k_history WHERE device = ?1 ORDER BY id DESC LIMIT 1",
          &newest_);
}

bool HistoryStore::has_encoding_column() const {
  sqlite3_stmt* probe = nullptr;
  const bool has = sqlite3_prepare_v2(db_, "SELECT encoding FROM ravo36k_history", -1, &probe,
                                      nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  return has;
}

void HistoryStore::prepare(const char* sql, sqlite3_stmt** stmt) {
  if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) != SQLITE_OK)
    fail("has an unexpected history table");
}

// Reading needs no write of ours, but a file a crash left with a hot journal
// (or a write-ahead log without its index) is only readable once SQLite has
// finished or undone that write, which takes write access. So: read-write
// where the file allows, with every statement read-only; read-only elsewhere.
void HistoryStore::open_for_reading() {
  const bool writable = ::access(path_.c_str(), W_OK) == 0;
  const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) fail("cannot open");
  sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db_, 2000);
  try {
    refuse_foreign();
  } catch (const HistoryError&) {
    const int code = sqlite3_errcode(db_) & 0xff;
    // Undoing a hot journal in a read-only directory fails at deleting it (IOERR).
    if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN && code != SQLITE_IOERR) throw;
    const bool journal = exists(path_ + "-journal");
    const bool wal = holds_frames(path_ + "-wal");
    // A write-ahead log that is absent holds nothing: the file alone is the
    // whole history and can be read as it lies (immutable).
    if (!journal && !wal) {
      sqlite3_close(db_);
      db_ = nullptr;
      if (sqlite3_open_v2((uri_of(path_) + "?immutable=1").c_str(), &db_,
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
        fail("cannot open");
      refuse_foreign();
    } else {
      sqlite3_close(db_);
      db_ = nullptr;
      throw HistoryError(path_ +
                         ": unfinished write from a crash: open it once with `poll "
                         "--history` or copy it with its " +
                         (journal ? path_ + "-journal" : path_ + "-wal") +
                         " file to a writable directory, then read the copy");
    }
  }
  require_table();
}

void HistoryStore::open_for_writing() {
  const bool existed = exists(path_);
  const int opened =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  created_ = !existed;  // SQLite creates the file at its first write
  if (opened != SQLITE_OK) fail(existed ? "cannot open" : "cannot be created");
  sqlite3_busy_timeout(db_, 2000);
  if (sqlite3_db_readonly(db_, "main") == 1) fail("is read-only: no record could be stored in it");
  try {
    refuse_foreign();
  } catch (const HistoryError&) {
    const int code = sqlite3_errcode(db_) & 0xff;
    if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN) cannot_write_beside();
    throw;
  }
  refuse_full_disk();
  int step = SQLITE_ERROR;
  bool wal = false;
  {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &s, nullptr) != SQLITE_OK)
      fail("cannot be written");
    Finalize mode{s};  // done before the next statement: it holds the file open for reading
    step = sqlite3_step(s);
    wal = step == SQLITE_ROW && sqlite3_stricmp(text_column(s, 0), "wal") == 0;
  }
  if (step != SQLITE_ROW) fail("cannot be written");
  if (!wal) cannot_write_beside();  // SQLite kept the old journal mode: no log file possible
  if (sqlite3_exec(db_,
                   "PRAGMA synchronous=NORMAL;"
                   "PRAGMA journal_size_limit=4194304;",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    fail("cannot be written");
  if (sqlite3_exec(db_, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK)
    fail("cannot create the history table");
  // A file from before compression gains the column; its records stay raw.
  if (!has_encoding_column() && sqlite3_exec(db_,
                                             "ALTER TABLE ravo36k_history ADD COLUMN"
                                             " encoding INTEGER NOT NULL DEFAULT 0",
                                             nullptr, nullptr, nullptr) != SQLITE_OK)
    fail("has an unexpected history table");
  prepare(
      "INSERT INTO ravo36k_history(device, data_id, saved_at, record, encoding)"
      " VALUES(?1, ?2, ?3, ?4, ?5)",
      &insert_);
}

// A file system without room for the log and its index fails in ways SQLite
// reports as I/O errors; say what it is before trying.
void HistoryStore::refuse_full_disk() const {
  struct statvfs fs {};
  const std::string::size_type slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  if (::statvfs(dir.c_str(), &fs) != 0) return;
  const uint64_t free_bytes = uint64_t{fs.f_bavail} * fs.f_frsize;
  if (free_bytes < MIN_FREE_BYTES)
    throw HistoryError(path_ + ": cannot be written: its file system is full (" +
                       std::to_string(free_bytes / 1024) + " KB free)");
}

// SQLite writes its log (FILE-wal) and index (FILE-shm) beside the file.
void HistoryStore::cannot_write_beside() const {
  throw HistoryError(path_ + ": cannot be written: its directory does not let SQLite create " +
                     path_ + "-wal beside it");
}

// A file that is not SQLite, or SQLite with tables of someone else's, is refused.
void HistoryStore::refuse_foreign() {
  sqlite3_stmt* probe = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT name FROM sqlite_master WHERE type='table'"
                         " AND name NOT IN ('ravo36k_history','sqlite_sequence')",
                         -1, &probe, nullptr) != SQLITE_OK)
    fail("is not a history database");
  const int step = sqlite3_step(probe);
  sqlite3_finalize(probe);
  if (step == SQLITE_ROW) fail("is not a ravo36k history database (it holds other tables)");
  if (step != SQLITE_DONE) fail("is not a history database");
}

void HistoryStore::require_table() {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(
          db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='ravo36k_history'", -1, &s,
          nullptr) != SQLITE_OK)
    fail("is not a history database");
  const int step = sqlite3_step(s);
  sqlite3_finalize(s);
  if (step == SQLITE_DONE) fail("is not a ravo36k history database (no history table)");
  if (step != SQLITE_ROW) fail("is not a history database");
}

HistoryStore::~HistoryStore() { close(); }

void HistoryStore::close() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(newest_);
  sqlite3_close(db_);
  insert_ = newest_ = nullptr;
  db_ = nullptr;
}

void HistoryStore::fail(const std::string& what) const {
  std::string msg = path_ + ": " + what;
  if (db_ && sqlite3_errcode(db_) != SQLITE_OK)
    msg += std::string(" (") + sqlite3_errmsg(db_) + ")";
  throw HistoryError(msg);
}

void HistoryStore::save(const std::string& device, uint32_t data_id, const std::string& time,
                        const unsigned char* record, unsigned len) {
  if (insert_ == nullptr) fail("is open read-only");
  const std::string packed = deflate_record(record, len);
  Reset reset{insert_};
  sqlite3_bind_text(insert_, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 2, data_id);
  sqlite3_bind_text(insert_, 3, time.c_str(), -1, SQLITE_TRANSIENT);
  if (packed.empty())
    sqlite3_bind_blob(insert_, 4, record, static_cast<int>(len), SQLITE_TRANSIENT);
  else
    sqlite3_bind_blob(insert_, 4, packed.data(), static_cast<int>(packed.size()), SQLITE_STATIC);
  sqlite3_bind_int(insert_, 5, packed.empty() ? RAW : ZLIB);
  if (sqlite3_step(insert_) != SQLITE_DONE) fail("cannot save a record");
}

uint64_t HistoryStore::used_bytes() const {
  auto pragma = [this](const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail("cannot read the history");
    Finalize f{s};
    if (sqlite3_step(s) != SQLITE_ROW) fail("cannot read the history");
    return static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  };
  const uint64_t pages = pragma("PRAGMA page_count");
  const uint64_t free_pages = pragma("PRAGMA freelist_count");
  return (pages - std::min(pages, free_pages)) * pragma("PRAGMA page_size");
}

unsigned HistoryStore::prune(const std::string& older_than, uint64_t max_bytes, unsigned batch) {
  if (insert_ == nullptr) fail("is open read-only");
  bool too_old = false;
  if (!older_than.empty()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT saved_at < ?1 FROM ravo36k_history ORDER BY id LIMIT 1", -1,
                           &s, nullptr) != SQLITE_OK)
      fail("cannot read the history");
    Finalize f{s};
    sqlite3_bind_text(s, 1, older_than.c_str(), -1, SQLITE_TRANSIENT);
    too_old = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) != 0;
  }
  const bool too_big = max_bytes > 0 && used_bytes() > max_bytes;
  if (!too_old && !too_big) return 0;
  // One small statement: the oldest `batch` records, or those of them that
  // are too old when only the age limit is passed.
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "DELETE FROM ravo36k_history WHERE id IN (SELECT id FROM ravo36k_history"
                         " ORDER BY id LIMIT ?1) AND (?2 OR saved_at < ?3)",
                         -1, &s, nullptr) != SQLITE_OK)
    fail("cannot prune the history");
  Finalize f{s};
  sqlite3_bind_int(s, 1, static_cast<int>(batch));
  sqlite3_bind_int(s, 2, too_big ? 1 : 0);
  sqlite3_bind_text(s, 3, older_than.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s) != SQLITE_DONE) fail("cannot prune the history");
  return static_cast<unsigned>(sqlite3_changes(db_));
}

bool HistoryStore::newest(const std::string& device, HistoryEntry& out) const {
  Reset reset{newest_};
  sqlite3_bind_text(newest_, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  const int step = sqlite3_step(newest_);
  if (step == SQLITE_DONE) return false;
  if (step != SQLITE_ROW) fail("cannot read the history");
  out = read_row(newest_);
  return true;
}

std::vector<HistoryEntry> HistoryStore::rows(sqlite3_stmt* s) const {
  Finalize f{s};
  std::vector<HistoryEntry> out;
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) out.push_back(read_row(s));
  if (step != SQLITE_DONE) fail("cannot read the history");
  return out;
}

namespace {
std::string select_from(bool has_encoding, const std::string& tail) {
  return std::string("SELECT id, device, data_id, saved_at, record, ") +
         (has_encoding ? "encoding" : "0") + " FROM ravo36k_history " + tail;
}
}  // namespace

std::vector<HistoryEntry> HistoryStore::last(unsigned count) const {
  sqlite3_stmt* s = nullptr;
  const std::string sql =
      "SELECT * FROM (" + select_from(has_encoding_, "ORDER BY id DESC LIMIT ?1") + ") ORDER BY id";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    fail("cannot read the history");
  sqlite3_bind_int64(s, 1, count == 0 ? -1 : static_cast<sqlite3_int64>(count));
  return rows(s);
}

// An "until" given to the minute or the day takes in the whole of it:
// every stored time that begins with it sorts below it followed by '~'.
std::vector<HistoryEntry> HistoryStore::between(const HistoryRange& range) const {
  sqlite3_stmt* s = nullptr;
  const std::string sql =
      select_from(has_encoding_,
                  "WHERE (?1 = '' OR saved_at >= ?1) AND (?2 = '' OR saved_at < ?2 || '~')"
                  " ORDER BY id");
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    fail("cannot read the history");
  sqlite3_bind_text(s, 1, range.since.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, range.until.c_str(), -1, SQLITE_TRANSIENT);
  return rows(s);
}

bool HistoryStore::entry(int64_t id, HistoryEntry& out) const {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, select_from(has_encoding_, "WHERE id = ?1").c_str(), -1, &s,
                         nullptr) != SQLITE_OK)
    fail("cannot read the history");
  Finalize f{s};
  sqlite3_bind_int64(s, 1, id);
  const int step = sqlite3_step(s);
  if (step == SQLITE_ROW) out = read_row(s);
  if (step != SQLITE_ROW && step != SQLITE_DONE) fail("cannot read the history");
  return step == SQLITE_ROW;
}

void HistoryStore::range(const std::string& device, const std::string& from, const std::string& to,
                         const std::function<bool(const HistoryEntry&)>& each) const {
  sqlite3_stmt* s = nullptr;
  const std::string sql = select_from(
      has_encoding_, "WHERE device = ?1 AND saved_at >= ?2 AND saved_at <= ?3 ORDER BY id");
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    fail("cannot read the history");
  Finalize finalize{s};
  sqlite3_bind_text(s, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, from.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, to.c_str(), -1, SQLITE_TRANSIENT);
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW)
    if (!each(read_row(s))) return;
  if (step != SQLITE_DONE) fail("cannot read the history");
}
