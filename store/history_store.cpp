#include "store/history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "store/history_sql.h"
#include "store/history_time.h"

namespace {

// New files take no AUTOINCREMENT: the oldest records are the ones pruned,
// so ids are never reused, and each insert writes one page less. One index
// per table, on (device, time): a stored record changes two pages.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS ravo36k_history ("
    " id INTEGER PRIMARY KEY,"
    " device TEXT NOT NULL,"
    " data_id INTEGER NOT NULL,"
    " at_ms INTEGER NOT NULL,"
    " record BLOB NOT NULL,"
    " encoding INTEGER NOT NULL DEFAULT 0);";
constexpr const char* INDEXES =
    "CREATE INDEX IF NOT EXISTS ravo36k_history_time ON ravo36k_history(device, at_ms);"
    "CREATE TABLE IF NOT EXISTS ravo36k_events ("
    " id INTEGER PRIMARY KEY,"
    " device TEXT NOT NULL,"
    " at_ms INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " alarm_id TEXT NOT NULL DEFAULT '',"
    " level INTEGER NOT NULL DEFAULT 0,"
    " text TEXT NOT NULL DEFAULT '',"
    " value TEXT NOT NULL DEFAULT '',"
    " end_ms INTEGER);"
    "CREATE INDEX IF NOT EXISTS ravo36k_events_time ON ravo36k_events(device, at_ms);"
    "CREATE TABLE IF NOT EXISTS ravo36k_summaries ("
    " id INTEGER PRIMARY KEY,"
    " device TEXT NOT NULL,"
    " first_ms INTEGER NOT NULL,"
    " last_ms INTEGER NOT NULL,"
    " mean_ms INTEGER NOT NULL,"
    " records INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " after_ms INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS ravo36k_summaries_time ON ravo36k_summaries(device, first_ms);"
    "DROP INDEX IF EXISTS ravo36k_history_device;";

// Room the log's index and a first few records need.
constexpr uint64_t MIN_FREE_BYTES = 256 * 1024;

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
  has_encoding_ = has_column("ravo36k_history", "encoding");
  has_time_ = has_column("ravo36k_history", "at_ms");
  has_text_ = has_column("ravo36k_history", "saved_at");
  has_events_ = has_column("ravo36k_events", "kind");
  has_summaries_ = has_column("ravo36k_summaries", "data");
  if (has_time_) {
    prepare((std::string("SELECT ") + history_sql::COLUMNS +
             " FROM ravo36k_history WHERE device = ?1 ORDER BY at_ms DESC, id DESC LIMIT 1")
                .c_str(),
            &newest_);
  }
}

bool HistoryStore::has_column(const char* table, const char* column) const {
  sqlite3_stmt* probe = nullptr;
  const std::string sql = std::string("SELECT ") + column + " FROM " + table;
  const bool has = sqlite3_prepare_v2(db_, sql.c_str(), -1, &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  return has;
}

void HistoryStore::prepare(const char* sql, sqlite3_stmt** stmt) const {
  if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) != SQLITE_OK)
    fail("has an unexpected history table");
}

void HistoryStore::exec(const char* sql, const char* what) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(what);
}

// Reading needs no write of ours, but a file a crash left with a hot journal
// (or a write-ahead log without its index) is only readable once SQLite has
// finished or undone that write, which takes write access. So: read-write
// where the file allows, with every statement read-only; read-only elsewhere.
void HistoryStore::open_for_reading() {
  const bool writable = ::access(path_.c_str(), W_OK) == 0;
  // A reader is one request's or one command's, on one thread: its
  // connection takes no mutex at every call (a day's answer makes some
  // 20 000 calls, a range of summaries ten times as many).
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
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
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK)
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
  // A new file takes pages of 2 KiB (SQLite's default is 4 KiB): a stored
  // record changes two or three pages, each copied whole into the log and
  // checksummed there, and again into the file at the checkpoint. Smaller
  // pages would write less still, but a summary row (some 400 bytes) would
  // leave most of a 1 KiB page empty and a wide range would read five times
  // the pages. A file that exists keeps the size it was made with.
  exec("PRAGMA page_size=2048", "cannot be written");
  int step = SQLITE_ERROR;
  bool wal = false;
  {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &s, nullptr) != SQLITE_OK)
      fail("cannot be written");
    history_sql::Finalize mode{s};  // done before the next statement: it holds the file open
    step = sqlite3_step(s);
    wal = step == SQLITE_ROW && sqlite3_stricmp(history_sql::text(s, 0), "wal") == 0;
  }
  if (step != SQLITE_ROW) fail("cannot be written");
  if (!wal) cannot_write_beside();  // SQLite kept the old journal mode: no log file possible
  exec(
      "PRAGMA synchronous=NORMAL;"
      "PRAGMA journal_size_limit=4194304;",
      "cannot be written");
  // The log is copied into the file once it holds 4 MB of pages, whatever
  // their size: with small pages at SQLite's default of 1000 pages it would
  // be checkpointed (and synced) four times as often for the same records.
  used_bytes();  // learns the page size
  const std::string checkpoint =
      "PRAGMA wal_autocheckpoint=" + std::to_string(std::max<uint64_t>(1, 4194304 / page_bytes_));
  exec(checkpoint.c_str(), "cannot be written");
  upgrade();
  remember_identity();
  prepare(has_column("ravo36k_history", "saved_at")
              ? "INSERT INTO ravo36k_history(device, data_id, at_ms, record, encoding, saved_at)"
                " VALUES(?1, ?2, ?3, ?4, ?5, '')"
              : "INSERT INTO ravo36k_history(device, data_id, at_ms, record, encoding)"
                " VALUES(?1, ?2, ?3, ?4, ?5)",
          &insert_);
  prepare(
      "INSERT INTO ravo36k_events(device, at_ms, kind, alarm_id, level, text, value, end_ms)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      &insert_event_);
  prepare(
      "UPDATE ravo36k_events SET end_ms = ?3 WHERE device = ?1 AND alarm_id = ?2"
      " AND kind = 'alarm_start' AND end_ms IS NULL AND at_ms <= ?3",
      &close_alarm_);
  prepare("SELECT at_ms FROM ravo36k_history ORDER BY id LIMIT 1", &oldest_);
  prepare("SELECT at_ms FROM ravo36k_events ORDER BY id LIMIT 1", &oldest_event_);
  prepare(
      "INSERT INTO ravo36k_summaries(device, first_ms, last_ms, mean_ms, records, data, after_ms)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      &insert_summary_);
  // A summary goes once its first record has: it would speak for records
  // that are no longer there.
  prepare(
      "DELETE FROM ravo36k_summaries WHERE id IN (SELECT id FROM ravo36k_summaries"
      " ORDER BY id LIMIT ?2) AND first_ms < ?1",
      &delete_summaries_);
  prepare(
      "DELETE FROM ravo36k_history WHERE id IN (SELECT id FROM ravo36k_history"
      " ORDER BY id LIMIT ?1) AND (?2 OR at_ms < ?3)",
      &delete_oldest_);
  prepare(
      "DELETE FROM ravo36k_events WHERE id IN (SELECT id FROM ravo36k_events"
      " ORDER BY id LIMIT ?2) AND at_ms < ?1",
      &delete_events_);
}

// One transaction takes a file of any earlier form to this one: the
// encoding column (its records stay as they were), the UTC column filled
// from the local texts (read in the machine's zone, in the order the
// records were written: see LocalTextConverter), the events table and the
// index on (device, time). The local-text column stays, empty for new rows.
void HistoryStore::upgrade() {
  exec("BEGIN IMMEDIATE", "cannot be written");
  try {
    exec(SCHEMA, "cannot create the history table");
    if (!has_column("ravo36k_history", "encoding"))
      exec("ALTER TABLE ravo36k_history ADD COLUMN encoding INTEGER NOT NULL DEFAULT 0",
           "has an unexpected history table");
    if (!has_column("ravo36k_history", "at_ms")) {
      exec("ALTER TABLE ravo36k_history ADD COLUMN at_ms INTEGER NOT NULL DEFAULT 0",
           "has an unexpected history table");
      sqlite3_stmt* read = nullptr;
      sqlite3_stmt* write = nullptr;
      prepare("SELECT id, device, saved_at FROM ravo36k_history ORDER BY id", &read);
      history_sql::Finalize fr{read};
      prepare("UPDATE ravo36k_history SET at_ms = ?2 WHERE id = ?1", &write);
      history_sql::Finalize fw{write};
      LocalTextConverter convert;
      int step;
      while ((step = sqlite3_step(read)) == SQLITE_ROW) {
        history_sql::Reset r{write};
        sqlite3_bind_int64(write, 1, sqlite3_column_int64(read, 0));
        sqlite3_bind_int64(write, 2,
                           convert.to_ms(history_sql::text(read, 1), history_sql::text(read, 2)));
        if (sqlite3_step(write) != SQLITE_DONE) fail("cannot convert the stored times");
      }
      if (step != SQLITE_DONE) fail("cannot convert the stored times");
    }
    exec(INDEXES, "cannot create the history table");
    exec("COMMIT", "cannot be written");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void HistoryStore::remember_identity() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) fail("cannot be written (it vanished as it was opened)");
  dev_ = st.st_dev;
  ino_ = st.st_ino;
}

// SQLite keeps writing into the file it opened, whatever the path names
// now: a record written after the file was deleted or replaced is lost.
void HistoryStore::check_identity() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0)
    throw HistoryFileGone(path_ + ": the file was deleted while open", true);
  if (st.st_dev != dev_ || st.st_ino != ino_)
    throw HistoryFileGone(path_ + ": the file was replaced by another while open", false);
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
                         " AND name NOT IN ('ravo36k_history','ravo36k_events','ravo36k_summaries',"
                         "'sqlite_sequence')",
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
  for (sqlite3_stmt** s : {&insert_, &insert_event_, &close_alarm_, &oldest_, &delete_oldest_,
                           &delete_events_, &newest_, &oldest_event_, &insert_summary_,
                           &delete_summaries_, &page_count_, &freelist_count_, &page_size_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  // A file deleted or replaced under us: SQLite would leave its log at the
  // path (or remove a log by name that may be another file's); this one's
  // log is removed, and only if it is still at the path, or the next file
  // there would be read with its pages.
  bool moved = false;
  if (db_ && access_ == Access::read_write && dev_ != 0) {
    struct stat st {};
    moved = ::stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_;
    if (moved) {
      int persist = 1;
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
  }
  sqlite3_close(db_);
  db_ = nullptr;
  if (moved && wal_ino_ != 0) {
    struct stat st {};
    if (::stat((path_ + "-wal").c_str(), &st) == 0 && st.st_dev == wal_dev_ &&
        st.st_ino == wal_ino_) {
      ::unlink((path_ + "-wal").c_str());
      ::unlink((path_ + "-shm").c_str());
    }
  }
}

void HistoryStore::fail(const std::string& what) const {
  std::string msg = path_ + ": " + what;
  if (db_ && sqlite3_errcode(db_) != SQLITE_OK)
    msg += std::string(" (") + sqlite3_errmsg(db_) + ")";
  throw HistoryError(msg);
}

void HistoryStore::save(const std::string& device, uint32_t data_id, int64_t at_ms,
                        const unsigned char* record, unsigned len) {
  if (insert_ == nullptr) fail("is open read-only");
  check_identity();
  std::string blob;
  const int encoding = packer_.pack(record, len, blob);
  history_sql::Reset reset{insert_};
  sqlite3_bind_text(insert_, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 2, data_id);
  sqlite3_bind_int64(insert_, 3, at_ms);
  sqlite3_bind_blob(insert_, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
  sqlite3_bind_int(insert_, 5, encoding);
  if (sqlite3_step(insert_) != SQLITE_DONE) fail("cannot save a record");
  remember_log();
}

// The log SQLite writes beside the file, once it exists: on closing a file
// that left its path, the log at the path is removed only if it is this one.
void HistoryStore::remember_log() {
  if (wal_ino_ != 0) return;
  struct stat st {};
  if (::stat((path_ + "-wal").c_str(), &st) != 0) return;
  wal_dev_ = st.st_dev;
  wal_ino_ = st.st_ino;
}

int64_t HistoryStore::add_event(const HistoryEvent& e) {
  if (insert_event_ == nullptr) fail("is open read-only");
  check_identity();
  const bool end = e.kind == history_event::ALARM_END;
  if (end) exec("BEGIN IMMEDIATE", "cannot save an event");
  try {
    {
      history_sql::Reset reset{insert_event_};
      sqlite3_bind_text(insert_event_, 1, e.device.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_event_, 2, e.at_ms);
      sqlite3_bind_text(insert_event_, 3, e.kind.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_event_, 4, e.alarm_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert_event_, 5, e.level);
      sqlite3_bind_text(insert_event_, 6, e.text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_event_, 7, e.value.c_str(), -1, SQLITE_TRANSIENT);
      if (e.end_ms != 0) sqlite3_bind_int64(insert_event_, 8, e.end_ms);  // else NULL
      if (sqlite3_step(insert_event_) != SQLITE_DONE) fail("cannot save an event");
    }
    const int64_t id = sqlite3_last_insert_rowid(db_);
    if (end) {
      history_sql::Reset reset{close_alarm_};
      sqlite3_bind_text(close_alarm_, 1, e.device.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(close_alarm_, 2, e.alarm_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(close_alarm_, 3, e.at_ms);
      if (sqlite3_step(close_alarm_) != SQLITE_DONE) fail("cannot save an event");
      exec("COMMIT", "cannot save an event");
    }
    remember_log();
    return id;
  } catch (...) {
    if (end) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void HistoryStore::add_summary(const HistorySummary& m) {
  if (insert_summary_ == nullptr) fail("is open read-only");
  check_identity();
  history_sql::Reset reset{insert_summary_};
  sqlite3_bind_text(insert_summary_, 1, m.device.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_summary_, 2, m.first_ms);
  sqlite3_bind_int64(insert_summary_, 3, m.last_ms);
  sqlite3_bind_int64(insert_summary_, 4, m.mean_ms);
  sqlite3_bind_int64(insert_summary_, 5, m.records);
  sqlite3_bind_blob(insert_summary_, 6, m.data.data(), static_cast<int>(m.data.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(insert_summary_, 7, m.after_ms);
  if (sqlite3_step(insert_summary_) != SQLITE_DONE) fail("cannot save a summary");
}

void HistoryStore::close_open_alarms() {
  if (insert_ == nullptr) fail("is open read-only");
  exec(
      "UPDATE ravo36k_events SET end_ms = max(at_ms,"
      " coalesce((SELECT max(at_ms) FROM ravo36k_history h WHERE h.device = ravo36k_events.device),"
      " 0),"
      " coalesce((SELECT max(at_ms) FROM ravo36k_events e WHERE e.device = ravo36k_events.device),"
      " 0))"
      " WHERE kind = 'alarm_start' AND end_ms IS NULL",
      "cannot close the alarms of an earlier run");
}

uint64_t HistoryStore::used_bytes() const {
  auto pragma = [this](sqlite3_stmt*& s, const char* sql) {
    if (!s) prepare(sql, &s);
    history_sql::Reset reset{s};
    if (sqlite3_step(s) != SQLITE_ROW) fail("cannot read the history");
    return static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  };
  // The page size stays as the file was made (a file in WAL mode cannot
  // change it); every PRAGMA is compiled again at each step, so it is asked once.
  if (page_bytes_ == 0) page_bytes_ = pragma(page_size_, "PRAGMA page_size");
  const uint64_t pages = pragma(page_count_, "PRAGMA page_count");
  const uint64_t free_pages = pragma(freelist_count_, "PRAGMA freelist_count");
  return (pages - std::min(pages, free_pages)) * page_bytes_;
}

// Counting the used pages takes two PRAGMAs, more than a stored record's
// insert; it is done only when the file may have passed the limit. A page
// this connection put to use was written by the commit that took it, so the
// used bytes can have grown since the last count by at most the pages it
// has written since. Writers on other connections are not seen that way:
// the pages are counted again at least every COUNT_EVERY calls.
bool HistoryStore::over_size(uint64_t max_bytes) {
  constexpr unsigned COUNT_EVERY = 256;
  int written = 0, highest = 0;
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 0);
  const uint64_t since = static_cast<uint32_t>(written) - static_cast<uint32_t>(counted_written_);
  if (counted_ && ++calls_since_count_ < COUNT_EVERY &&
      counted_used_ + since * page_bytes_ <= max_bytes)
    return false;
  counted_used_ = used_bytes();
  counted_written_ = written;
  counted_ = true;
  calls_since_count_ = 0;
  return counted_used_ > max_bytes;
}

namespace {
// The first row's time by id (the oldest written), or false when the table is empty.
bool first_time(sqlite3_stmt* s, int64_t& at_ms) {
  history_sql::Reset reset{s};
  const int step = sqlite3_step(s);
  if (step == SQLITE_ROW) at_ms = sqlite3_column_int64(s, 0);
  return step == SQLITE_ROW;
}
}  // namespace

unsigned HistoryStore::prune(int64_t older_than_ms, uint64_t max_bytes, unsigned batch) {
  if (insert_ == nullptr) fail("is open read-only");
  int64_t oldest = 0;
  const bool any = first_time(oldest_, oldest);
  const bool too_old = any && oldest < older_than_ms;
  const bool too_big = max_bytes > 0 && over_size(max_bytes);
  unsigned gone = 0;
  if (too_old || too_big) {
    // One small statement: the oldest `batch` records, or those of them that
    // are too old when only the age limit is passed.
    history_sql::Reset reset{delete_oldest_};
    sqlite3_bind_int(delete_oldest_, 1, static_cast<int>(batch));
    sqlite3_bind_int(delete_oldest_, 2, too_big ? 1 : 0);
    sqlite3_bind_int64(delete_oldest_, 3, older_than_ms);
    if (sqlite3_step(delete_oldest_) != SQLITE_DONE) fail("cannot prune the history");
    gone = static_cast<unsigned>(sqlite3_changes(db_));
  }
  if (gone > 0) {
    int64_t first = std::numeric_limits<int64_t>::max();
    first_time(oldest_, first);
    history_sql::Reset reset{delete_summaries_};
    sqlite3_bind_int64(delete_summaries_, 1, first);
    sqlite3_bind_int(delete_summaries_, 2, static_cast<int>(batch));
    if (sqlite3_step(delete_summaries_) != SQLITE_DONE) fail("cannot prune the history");
  }
  // Events go past the age limit, and, while the file is too big, those
  // older than every record left.
  int64_t cutoff = older_than_ms;
  int64_t first_left = 0;
  if (too_big && first_time(oldest_, first_left)) cutoff = std::max(cutoff, first_left);
  int64_t oldest_event = 0;
  if (!first_time(oldest_event_, oldest_event) || oldest_event >= cutoff) return gone;
  history_sql::Reset reset{delete_events_};
  sqlite3_bind_int64(delete_events_, 1, cutoff);
  sqlite3_bind_int(delete_events_, 2, static_cast<int>(batch));
  if (sqlite3_step(delete_events_) != SQLITE_DONE) fail("cannot prune the history");
  return gone;
}
