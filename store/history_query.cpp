// The history store's reads: records and events by device and time range,
// each answered from the (device, time) index.
#include <sqlite3.h>

#include <memory>

#include "store/history_sql.h"
#include "store/history_store.h"
#include "store/history_time.h"

namespace {

using history_sql::Finalize;
using history_sql::Reset;
using history_sql::text;

// Turns SELECTs over the records, events and summaries into structs, handing them back as vectors
// or one at a time to a callback that stops the read by returning false. Record reads branch on
// has_time_: files with the at_ms column are queried by SQL and decoded in read_row, which also
// unpacks the blob, while files without it go through legacy_rows, which computes each time from
// local text. The has_ flags and the newest_ statement are set up in open(), so that must have
// succeeded first. Statements prepared here are finalized on scope exit, while newest_ is only
// reset.
constexpr const char* DEVICE_RANGE =
    " FROM ravo36k_history WHERE device = ?1 AND at_ms >= ?2 AND at_ms <= ?3"
    " ORDER BY at_ms, id";

// The column numbers follow the order of EVENT_COLUMNS, so the two must change together.
HistoryEvent read_event(sqlite3_stmt* s) {
  HistoryEvent e;
  e.id = sqlite3_column_int64(s, 0);
  e.device = text(s, 1);
  e.at_ms = sqlite3_column_int64(s, 2);
  e.kind = text(s, 3);
  e.alarm_id = text(s, 4);
  e.level = sqlite3_column_int(s, 5);
  e.text = text(s, 6);
  e.value = text(s, 7);
  // An alarm still running has NULL in end_ms, which the coalesce in EVENT_COLUMNS turns into 0;
  // add_event maps 0 back to NULL.
  e.end_ms = sqlite3_column_int64(s, 8);
  return e;
}

constexpr const char* EVENT_COLUMNS =
    "SELECT id, device, at_ms, kind, alarm_id, level, text, value, coalesce(end_ms, 0)"
    " FROM ravo36k_events ";

}  // namespace

// Columns: id, device, data_id, at_ms, record, encoding.
HistoryEntry HistoryStore::read_row(sqlite3_stmt* s) const {
  HistoryEntry e;
  read_row(s, e);
  return e;
}

// Into an entry that may hold the row before: its strings keep their room.
void HistoryStore::read_row(sqlite3_stmt* s, HistoryEntry& e) const {
  e.id = sqlite3_column_int64(s, 0);
  e.device = text(s, 1);
  e.data_id = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
  e.at_ms = sqlite3_column_int64(s, 3);
  const void* blob = sqlite3_column_blob(s, 4);
  const int bytes = sqlite3_column_bytes(s, 4);
  e.stored = static_cast<std::size_t>(bytes);
  // A blob that does not unpack still yields its row, with intact false and an empty record, so
  // one damaged record does not end a read.
  e.intact = unpacker_.unpack(sqlite3_column_int(s, 5), blob, bytes, e.record);
  if (!e.intact) e.record.clear();
}

bool HistoryStore::newest(const std::string& device, HistoryEntry& out) const {
  if (!has_time_) {
    bool found = false;
    // Rows come in id order and each overwrites the one before, so what remains is the last record
    // written, which need not be the one with the latest time.
    legacy_rows(device, HistoryRange{}, [&](const HistoryEntry& e) {
      out = e;
      found = true;
      return true;
    });
    return found;
  }
  // newest_ is shared by every call. Without the reset it would stay on its row, keeping a read
  // transaction open, and the next bind would be refused.
  Reset reset{newest_};
  sqlite3_bind_text(newest_, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  const int step = sqlite3_step(newest_);
  if (step == SQLITE_DONE) return false;
  if (step != SQLITE_ROW) fail("cannot read the history");
  out = read_row(newest_);
  return true;
}

// Returns records oldest first; a count of 0 means all of them, in both branches.
std::vector<HistoryEntry> HistoryStore::last(unsigned count) const {
  std::vector<HistoryEntry> out;
  if (!has_time_) {
    legacy_rows("", HistoryRange{}, [&](const HistoryEntry& e) {
      out.push_back(e);
      return true;
    });
    // With 10 rows and a count of 3, the first 7 are erased and the 3 written last stay.
    if (count > 0 && out.size() > count) out.erase(out.begin(), out.end() - count);
    return out;
  }
  sqlite3_stmt* s = nullptr;
  // The inner query takes the highest ids, the outer one puts them back in ascending order.
  const std::string sql = std::string("SELECT * FROM (SELECT ") + history_sql::COLUMNS +
                          " FROM ravo36k_history ORDER BY id DESC LIMIT ?1) ORDER BY id";
  prepare(sql.c_str(), &s);
  Finalize f{s};
  // SQLite reads a negative LIMIT as no limit.
  sqlite3_bind_int64(s, 1, count == 0 ? -1 : static_cast<sqlite3_int64>(count));
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) out.push_back(read_row(s));
  // A loop that ended on anything but DONE was cut short by an error, so the partial list is
  // dropped by throwing.
  if (step != SQLITE_DONE) fail("cannot read the history");
  return out;
}

// When no record has the id, the result is false and `out` is left as it was.
bool HistoryStore::entry(int64_t id, HistoryEntry& out) const {
  if (!has_time_) {
    bool found = false;
    legacy_rows("", HistoryRange{}, [&](const HistoryEntry& e) {
      if (e.id != id) return true;
      out = e;
      found = true;
      return false;
    });
    return found;
  }
  sqlite3_stmt* s = nullptr;
  prepare((std::string("SELECT ") + history_sql::COLUMNS + " FROM ravo36k_history WHERE id = ?1")
              .c_str(),
          &s);
  Finalize f{s};
  sqlite3_bind_int64(s, 1, id);
  const int step = sqlite3_step(s);
  if (step == SQLITE_ROW) out = read_row(s);
  if (step != SQLITE_ROW && step != SQLITE_DONE) fail("cannot read the history");
  return step == SQLITE_ROW;
}

// With devices A and B the recursion yields A, B, then NULL, since min() over no rows is NULL.
// That NULL ends the recursion and the outer WHERE drops it; an empty table gives NULL at once and
// so an empty list.
std::vector<std::string> HistoryStore::devices() const {
  // Each step is one seek in the (device, time) index, not a walk through it.
  const char* sql =
      has_time_ ? "WITH RECURSIVE d(name) AS (SELECT min(device) FROM ravo36k_history UNION ALL"
                  " SELECT (SELECT min(device) FROM ravo36k_history WHERE device > d.name)"
                  " FROM d WHERE d.name IS NOT NULL) SELECT name FROM d WHERE name IS NOT NULL"
                : "SELECT DISTINCT device FROM ravo36k_history ORDER BY device";
  sqlite3_stmt* s = nullptr;
  prepare(sql, &s);
  Finalize f{s};
  std::vector<std::string> out;
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) out.push_back(text(s, 0));
  if (step != SQLITE_DONE) fail("cannot read the history");
  return out;
}

// A file without the UTC column is read in the order it was written, each
// local text converted as the upgrade would convert it.
void HistoryStore::legacy_rows(const std::string& device, const HistoryRange& range,
                               const std::function<bool(const HistoryEntry&)>& each) const {
  // An empty device selects every row. A file without the encoding column gets a literal 0, which
  // is RAW, so unpack takes its blobs as they are.
  const std::string sql = std::string("SELECT id, device, data_id, saved_at, record, ") +
                          (has_encoding_ ? "encoding" : "0") +
                          " FROM ravo36k_history WHERE ?1 = '' OR device = ?1 ORDER BY id";
  sqlite3_stmt* s = nullptr;
  prepare(sql.c_str(), &s);
  Finalize f{s};
  sqlite3_bind_text(s, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  LocalTextConverter convert;
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    // One converter sees every selected row in id order, including those the range then drops,
    // because the conversion comes before the test.
    const int64_t at = convert.to_ms(text(s, 1), text(s, 3));
    // Both ends are inclusive. The scan goes on past until_ms because rows are in written order,
    // and a later row may still fall in the range.
    if (at < range.since_ms || at > range.until_ms) continue;
    HistoryEntry e;
    e.id = sqlite3_column_int64(s, 0);
    e.device = text(s, 1);
    e.data_id = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
    e.at_ms = at;
    const int bytes = sqlite3_column_bytes(s, 4);
    e.stored = static_cast<std::size_t>(bytes);
    e.intact =
        unpacker_.unpack(sqlite3_column_int(s, 5), sqlite3_column_blob(s, 4), bytes, e.record);
    if (!e.intact) e.record.clear();
    if (!each(e)) return;
  }
  if (step != SQLITE_DONE) fail("cannot read the history");
}

// An empty device means all devices. Records come in ascending time, and equal times in ascending
// id: A at 10 and 30 with B at 20 gives A, B, A.
void HistoryStore::range(const std::string& device, const HistoryRange& r,
                         const std::function<bool(const HistoryEntry&)>& each) const {
  if (!has_time_) return legacy_rows(device, r, each);
  // One cursor per device, each on its index range, merged by time.
  const std::vector<std::string> names =
      device.empty() ? devices() : std::vector<std::string>{device};
  struct Cursor {
    sqlite3_stmt* stmt = nullptr;
    bool row = false;
    // The cursor owns its statement, and it is held by unique_ptr so that growing the vector moves
    // a pointer; a copied Cursor would finalize the same statement twice.
    ~Cursor() { sqlite3_finalize(stmt); }
  };
  std::vector<std::unique_ptr<Cursor>> cursors;
  const std::string sql = std::string("SELECT ") + history_sql::COLUMNS + DEVICE_RANGE;
  for (const std::string& name : names) {
    auto c = std::make_unique<Cursor>();
    prepare(sql.c_str(), &c->stmt);
    sqlite3_bind_text(c->stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(c->stmt, 2, r.since_ms);
    sqlite3_bind_int64(c->stmt, 3, r.until_ms);
    cursors.push_back(std::move(c));
  }
  auto advance = [this](Cursor& c) {
    const int step = sqlite3_step(c.stmt);
    if (step != SQLITE_ROW && step != SQLITE_DONE) fail("cannot read the history");
    c.row = step == SQLITE_ROW;
  };
  // Each cursor must stand on its first row before the merge can compare them.
  for (auto& c : cursors) advance(*c);
  HistoryEntry entry;  // one for every row: no allocation per row
  for (;;) {
    Cursor* next = nullptr;
    for (auto& c : cursors) {
      if (!c->row) continue;
      if (!next) {
        next = c.get();
        continue;
      }
      // Columns 3 and 0 are at_ms and id in history_sql::COLUMNS.
      const int64_t a = sqlite3_column_int64(c->stmt, 3), b = sqlite3_column_int64(next->stmt, 3);
      if (a < b ||
          (a == b && sqlite3_column_int64(c->stmt, 0) < sqlite3_column_int64(next->stmt, 0)))
        next = c.get();
    }
    if (!next) return;
    // The entry is overwritten by the next row, so a callback must copy whatever it wants to keep.
    read_row(next->stmt, entry);
    if (!each(entry)) return;
    // Only the cursor just delivered moves; the others still hold rows not yet handed out.
    advance(*next);
  }
}

// Events stored with an empty device are returned for any device asked for, and an empty device
// returns the events of all.
std::vector<HistoryEvent> HistoryStore::events(const std::string& device, const HistoryRange& r,
                                               std::size_t limit) const {
  return select_events(
      "WHERE (?1 = '' OR device IN (?1, '')) AND at_ms >= ?2 AND at_ms <= ?3"
      " ORDER BY at_ms, id LIMIT ?4",
      device, r, limit);
}

// Selects alarms that overlap the range, not just those starting in it: for 200 to 400, an alarm
// from 100 to 300 counts, as does one begun at 100 and still open. One that ended at 150 does not.
std::vector<HistoryEvent> HistoryStore::alarm_spans(const std::string& device,
                                                    const HistoryRange& r,
                                                    std::size_t limit) const {
  return select_events(
      "WHERE device = ?1 AND at_ms <= ?3 AND kind = 'alarm_start'"
      " AND (end_ms IS NULL OR end_ms >= ?2) ORDER BY at_ms, id LIMIT ?4",
      device, r, limit);
}

// The events a query selects: ?1 the device, ?2 and ?3 the range, ?4 the limit.
std::vector<HistoryEvent> HistoryStore::select_events(const char* where, const std::string& device,
                                                      const HistoryRange& r,
                                                      std::size_t limit) const {
  std::vector<HistoryEvent> out;
  // A file opened for reading may predate the events table; it then has no events, which is not an
  // error.
  if (!has_events_) return out;
  sqlite3_stmt* s = nullptr;
  prepare((std::string(EVENT_COLUMNS) + where).c_str(), &s);
  Finalize f{s};
  sqlite3_bind_text(s, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, r.since_ms);
  sqlite3_bind_int64(s, 3, r.until_ms);
  // A limit of 0 returns nothing here, unlike the count of last().
  sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(limit));
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) out.push_back(read_event(s));
  if (step != SQLITE_DONE) fail("cannot read the history's events");
  return out;
}

// Only summaries lying wholly inside the range are passed on. The bound of first_ms by ?3 follows
// from the one on last_ms, but gives the (device, first_ms) index an upper end to stop at.
void HistoryStore::summaries(const std::string& device, const HistoryRange& r,
                             const std::function<bool(const HistorySummary&)>& each) const {
  if (!has_summaries_) return;
  sqlite3_stmt* s = nullptr;
  prepare(
      "SELECT device, first_ms, last_ms, mean_ms, records, data, after_ms FROM ravo36k_summaries"
      " WHERE device = ?1 AND first_ms >= ?2 AND first_ms <= ?3 AND last_ms <= ?3"
      " ORDER BY first_ms",
      &s);
  Finalize f{s};
  sqlite3_bind_text(s, 1, device.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, r.since_ms);
  sqlite3_bind_int64(s, 3, r.until_ms);
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    HistorySummary m;
    m.device = text(s, 0);
    m.first_ms = sqlite3_column_int64(s, 1);
    m.last_ms = sqlite3_column_int64(s, 2);
    m.mean_ms = sqlite3_column_int64(s, 3);
    m.records = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
    const int n = sqlite3_column_bytes(s, 5);
    // SQLite returns a null pointer for an empty blob, so data is assigned only when there are
    // bytes.
    if (n > 0)
      m.data.assign(static_cast<const char*>(sqlite3_column_blob(s, 5)),
                    static_cast<std::size_t>(n));
    m.after_ms = sqlite3_column_int64(s, 6);
    if (!each(m)) return;
  }
  if (step != SQLITE_DONE) fail("cannot read the history's summaries");
}

// Shows how SQLite would run the query of range() for one device; EXPLAIN QUERY PLAN does not
// execute it, so its parameters stay unbound. Column 3 holds the readable detail, and several
// steps are joined with "; ".
std::string HistoryStore::range_plan() const {
  if (!has_time_) return "SCAN ravo36k_history (no time column)";
  sqlite3_stmt* s = nullptr;
  prepare((std::string("EXPLAIN QUERY PLAN SELECT ") + history_sql::COLUMNS + DEVICE_RANGE).c_str(),
          &s);
  Finalize f{s};
  std::string plan;
  while (sqlite3_step(s) == SQLITE_ROW) plan += std::string(plan.empty() ? "" : "; ") + text(s, 3);
  return plan;
}
