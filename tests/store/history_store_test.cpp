#include "store/history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "store/history_time.h"

namespace {

// 2026-12-18 09:00:00 UTC in milliseconds.
constexpr int64_t T0 = 1797584400000;

// The machine's zone for one test.
struct Zone {
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had_ = false;
  std::string old_;
};

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ravo_history_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path = dir_ + "/h.db";
  }
  void TearDown() override {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::remove((path + suffix).c_str());
    rmdir(dir_.c_str());
  }
  // Runs SQL on the file directly, as another program would.
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_free(err);
    sqlite3_close(db);
  }
  std::string query(const std::string& text) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK)
      sqlite3_exec(
          db, text.c_str(),
          [](void* o, int n, char** row, char**) {
            for (int i = 0; i < n; ++i)
              *static_cast<std::string*>(o) += std::string(i ? "|" : "") + (row[i] ? row[i] : "");
            *static_cast<std::string*>(o) += "\n";
            return 0;
          },
          &out, nullptr);
    sqlite3_close(db);
    return out;
  }
  std::string dir_;
  std::string path;
};

TEST_F(HistoryStoreTest, KeepsRecordsAcrossReopeningAndFindsTheNewestPerDevice) {
  const std::string a(1720, 'a'), b(1720, 'b'), c(1720, 'c');
  {
    HistoryStore store(path);
    store.save("dev1", 1, T0, reinterpret_cast<const unsigned char*>(a.data()), 1720);
    store.save("dev2", 2, T0 + 1000, reinterpret_cast<const unsigned char*>(b.data()), 1720);
    store.save("dev1", 1, T0 + 2000, reinterpret_cast<const unsigned char*>(c.data()), 1720);
  }
  HistoryStore store(path);
  HistoryEntry e;
  ASSERT_TRUE(store.newest("dev1", e));
  EXPECT_EQ(e.record, c);
  EXPECT_EQ(e.at_ms, T0 + 2000);
  EXPECT_FALSE(store.newest("dev3", e));
  const auto last2 = store.last(2);
  ASSERT_EQ(last2.size(), 2u);
  EXPECT_EQ(last2[0].device, "dev2");
  EXPECT_EQ(last2[1].record, c);
  EXPECT_EQ(store.last(0).size(), 3u);
  EXPECT_EQ(query("PRAGMA page_size"), "2048\n");  // a new file's pages
}

TEST_F(HistoryStoreTest, RefusesFilesThatAreNotOurs) {
  { std::ofstream(path) << "this is not a database, just text that is long enough to matter\n"; }
  EXPECT_THROW(HistoryStore{path}, HistoryError);
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE invoices(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  try {
    HistoryStore store(path);
    FAIL() << "opened a foreign database";
  } catch (const HistoryError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
}

TEST_F(HistoryStoreTest, DeviceNamesAreBoundNotSpliced) {
  HistoryStore store(path);
  const std::string r(1720, 'r');
  const std::string name = "x'); DROP TABLE ravo36k_history; --";
  store.save(name, 1, T0, reinterpret_cast<const unsigned char*>(r.data()), 1720);
  HistoryEntry e;
  ASSERT_TRUE(store.newest(name, e));
  EXPECT_EQ(e.device, name);
}

// Read-only, the store neither creates the file nor adds its table to
// someone else's, and it finds entries by id.
TEST_F(HistoryStoreTest, ReadOnlyWritesNothing) {
  using Access = HistoryStore::Access;
  EXPECT_THROW(HistoryStore(path, Access::read_only), HistoryError);
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_close(db);
  try {
    HistoryStore empty(path, Access::read_only);
    FAIL() << "read an empty database as a history";
  } catch (const HistoryError& e) {
    EXPECT_EQ(std::string(e.what()),
              path + ": is not a ravo36k history database (no history table)");
  }

  const std::string r(1720, 'r');
  int64_t id = 0;
  {
    HistoryStore store(path);
    store.save("dev1", 5535, T0, reinterpret_cast<const unsigned char*>(r.data()), 1720);
    id = store.last(1).at(0).id;
  }
  HistoryStore store(path, Access::read_only);
  HistoryEntry e;
  ASSERT_TRUE(store.entry(id, e));
  EXPECT_EQ(e.data_id, 5535u);
  EXPECT_EQ(e.record, r);
  EXPECT_FALSE(store.entry(id + 1, e));
  EXPECT_THROW(store.save("dev1", 1, T0, reinterpret_cast<const unsigned char*>(r.data()), 1720),
               HistoryError);
}

// A record as the driver saves it: mostly zeros, a few values.
std::string typical_record(unsigned char mark) {
  std::string r(1720, '\0');
  r[0] = static_cast<char>(mark);
  r[1385] = 0x42;
  r[1547] = 0x07;
  return r;
}

std::string random_record(unsigned seed) {
  std::mt19937 gen(seed);
  std::string r(1720, '\0');
  for (char& c : r) c = static_cast<char>(gen());
  return r;
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Records are deflated against the dictionary where that saves space, kept
// raw where it does not, and read back byte for byte either way, as are the
// plain zlib blobs of older files; a blob that does not inflate is reported
// as damaged, not handed out as a record.
TEST_F(HistoryStoreTest, CompressesWhereItPaysAndReadsEveryForm) {
  const std::string typical = typical_record(1), noise = random_record(7);
  {
    HistoryStore store(path);
    store.save("dev1", 1, T0, bytes(typical), 1720);
    store.save("dev1", 1, T0 + 1, bytes(noise), 1720);
  }
  uLongf n = compressBound(1720);
  std::string old(n, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&old[0]), &n, bytes(typical), 1720, 9), Z_OK);
  old.resize(n);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO ravo36k_history(device, data_id, at_ms, record, encoding)"
                       " VALUES('dev1', 1, ?2, ?1, 1)",
                       -1, &s, nullptr);
    sqlite3_bind_blob(s, 1, old.data(), static_cast<int>(old.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, T0 + 2);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  EXPECT_EQ(query("SELECT encoding, length(record) <= 120 FROM ravo36k_history ORDER BY id"),
            "3|1\n0|0\n1|1\n");
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal\n");
  HistoryStore store(path, HistoryStore::Access::read_only);
  const auto all = store.last(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].record, typical);
  EXPECT_EQ(all[1].record, noise);
  EXPECT_EQ(all[2].record, typical);
  EXPECT_TRUE(all[0].intact && all[1].intact && all[2].intact);

  sql("UPDATE ravo36k_history SET record = substr(record, 1, 20) WHERE id = 1");
  HistoryEntry e;
  ASSERT_TRUE(store.entry(1, e));
  EXPECT_FALSE(e.intact);
  EXPECT_TRUE(e.record.empty());
}

// Every record inflates to exactly what was stored: typical ones with a few
// values changed, runs of every byte, and random ones; in zstd as written
// now and in the zlib form of older files.
TEST(HistoryBlob, EveryRecordRoundTrips) {
  std::mt19937 gen(1218);
  RecordPacker packer;
  RecordUnpacker unpacker;
  for (int i = 0; i < 300; ++i) {
    std::string r = i % 3 == 0   ? random_record(static_cast<unsigned>(i))
                    : i % 3 == 1 ? std::string(1720, static_cast<char>(i))
                                 : record_dictionary().substr(1720);
    for (int k = 0; k < i % 40; ++k) r[gen() % 1720] = static_cast<char>(gen());
    std::string blob, old, back;
    const int encoding = packer.pack(bytes(r), 1720, blob);
    ASSERT_TRUE(encoding == record_encoding::ZSTD_DICT || encoding == record_encoding::RAW);
    ASSERT_TRUE(unpacker.unpack(encoding, blob.data(), static_cast<int>(blob.size()), back));
    ASSERT_EQ(back, r) << "record " << i;
    const int old_encoding = packer.deflate(bytes(r), 1720, old);
    ASSERT_TRUE(unpacker.unpack(old_encoding, old.data(), static_cast<int>(old.size()), back));
    ASSERT_EQ(back, r) << "zlib record " << i;
    if (encoding == record_encoding::ZSTD_DICT) {
      ASSERT_LT(blob.size(), 1720u);
    }
    if (old_encoding == record_encoding::ZLIB_DICT) {
      // Without the dictionary, or cut short, it is refused.
      EXPECT_FALSE(
          inflate_record(record_encoding::ZLIB, old.data(), static_cast<int>(old.size()), back));
      EXPECT_FALSE(
          unpacker.unpack(old_encoding, old.data(), static_cast<int>(old.size()) - 1, back));
    }
  }
}

// A zstd blob is taken only as one whole, checksummed frame of exactly one
// record: anything else is refused and nothing is handed on.
TEST(HistoryBlob, DamagedZstdBlobsAreRefused) {
  const std::string r = record_dictionary().substr(1720);
  RecordPacker packer;
  std::string blob;
  ASSERT_EQ(packer.pack(bytes(r), 1720, blob), record_encoding::ZSTD_DICT);
  // Frames that are well formed but not a record: one byte too long, and a
  // record without the checksum.
  const auto frame = [](const std::string& data, bool checksum) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    ZSTD_CCtx_loadDictionary(c, record_dictionary().data(), record_dictionary().size());
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress2(c, &out[0], out.size(), data.data(), data.size()));
    ZSTD_freeCCtx(c);
    return out;
  };
  std::string flipped = blob, sum = blob;
  flipped[blob.size() / 2] = static_cast<char>(flipped[blob.size() / 2] ^ 0x10);
  sum.back() = static_cast<char>(sum.back() ^ 1);
  const struct {
    const char* what;
    std::string blob;
  } cases[] = {
      {"cut short", blob.substr(0, blob.size() - 1)},
      {"header only", blob.substr(0, 6)},
      {"a byte flipped", flipped},
      {"checksum wrong", sum},
      {"bytes after the frame", blob + '\0'},
      {"1721 bytes", frame(r + 'x', true)},
      {"no checksum", frame(r, false)},
  };
  RecordUnpacker unpacker;
  std::string back;
  ASSERT_TRUE(unpacker.unpack(record_encoding::ZSTD_DICT, blob.data(),
                              static_cast<int>(blob.size()), back));
  ASSERT_EQ(back, r);
  for (const auto& c : cases) {
    EXPECT_FALSE(unpacker.unpack(record_encoding::ZSTD_DICT, c.blob.data(),
                                 static_cast<int>(c.blob.size()), back))
        << c.what;
    EXPECT_TRUE(back.empty()) << c.what;
  }
}

// A file of the first form (local time as text, no encoding column, a
// rollback journal, raw records) reads as it lies and, opened for writing,
// is converted in place: every record kept in its order, each local text
// read in the zone, the hour that occurs twice in autumn in the order it
// was written.
TEST_F(HistoryStoreTest, FilesOfTheFirstFormReadAndUpgradeWithEveryRecord) {
  Zone berlin("Europe/Berlin");
  sql("CREATE TABLE ravo36k_history (id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL,"
      " data_id INTEGER NOT NULL, saved_at TEXT NOT NULL, record BLOB NOT NULL);"
      "CREATE INDEX ravo36k_history_device ON ravo36k_history(device, id);");
  // Every 20 minutes from 01:40 CEST to 03:20 CET on 2026-10-25: 02:00,
  // 02:20 and 02:40 occur twice.
  const char* texts[] = {"2026-10-25 01:40:00", "2026-10-25 02:00:00", "2026-10-25 02:20:00",
                         "2026-10-25 02:40:00", "2026-10-25 02:00:00", "2026-10-25 02:20:00",
                         "2026-10-25 02:40:00", "2026-10-25 03:00:00", "2026-10-25 03:20:00"};
  const int64_t first = 1792885200000;  // 2026-10-24T23:40:00Z
  for (std::size_t i = 0; i < 9; ++i)
    sql("INSERT INTO ravo36k_history(device, data_id, saved_at, record) VALUES('dev1', " +
        std::to_string(i) + ", '" + texts[i] + "', zeroblob(1720))");
  sql("INSERT INTO ravo36k_history(device, data_id, saved_at, record)"
      " VALUES('dev2', 99, '2026-10-25 02:00:00', x'0102')");
  const auto check = [&](const HistoryStore& store) {
    std::vector<int64_t> at;
    HistoryRange written;
    written.until_ms = first + 8 * 1200000;  // the nine of the first form
    store.range("dev1", written, [&](const HistoryEntry& e) {
      EXPECT_EQ(e.record, std::string(1720, '\0'));
      EXPECT_EQ(e.data_id, at.size());
      at.push_back(e.at_ms);
      return true;
    });
    ASSERT_EQ(at.size(), 9u);
    for (std::size_t i = 0; i < at.size(); ++i)
      EXPECT_EQ(at[i], first + static_cast<int64_t>(i) * 1200000) << texts[i];
    HistoryEntry e;
    ASSERT_TRUE(store.newest("dev2", e));
    EXPECT_EQ(e.record, "\x01\x02");
  };
  {
    HistoryStore reader(path, HistoryStore::Access::read_only);
    check(reader);
  }
  EXPECT_EQ(query("PRAGMA journal_mode"), "delete\n");  // reading changed nothing
  {
    HistoryStore store(path);
    check(store);
    store.save("dev1", 5535, first + 9 * 1200000, bytes(typical_record(3)), 1720);
  }
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(query("PRAGMA page_size"), "4096\n");  // an old file keeps its pages
  EXPECT_EQ(query("SELECT count(*), sum(at_ms > 0) FROM ravo36k_history"), "11|11\n");
  HistoryStore store(path, HistoryStore::Access::read_only);
  check(store);
  EXPECT_NE(store.range_plan().find("ravo36k_history_time"), std::string::npos);
}

// Instants around both clock changes of a year, stored every 10 minutes,
// come back from local ranges without a duplicate or a hole; a bound that
// occurs twice takes in both, and one that does not exist is said.
TEST_F(HistoryStoreTest, LocalRangesAcrossClockChangesHoldEachInstantOnce) {
  Zone berlin("Europe/Berlin");
  const std::string r = typical_record(0);
  const int64_t spring = 1774738800000, autumn = 1792879200000;  // local midnights
  {
    HistoryStore store(path);
    for (int64_t day : {spring, autumn})
      for (int i = 0; i < 48; ++i) store.save("dev1", 1, day + i * 600000, bytes(r), 1720);
  }
  HistoryStore store(path, HistoryStore::Access::read_only);
  const struct {
    const char* since;
    const char* until;
    std::size_t count;  // 10-minute instants
    const char* note;   // in what was said about a bound, if anything
  } cases[] = {
      {"2026-03-29 00:00", "2026-03-29 05:59", 30, ""},  // 6 local hours, one skipped: 5 real
      {"2026-10-25 00:00", "2026-10-25 05:59", 42, ""},  // one hour twice: 7 real
      {"2026-10-25 02:30", "2026-10-25 02:59", 9,
       "occurs twice"},  // both 02:30-02:50 and 02:00-02:50
      {"2026-03-29 02:30", "2026-03-29 03:30", 4, "does not exist"},
      {"2026-10-25T00:30:00Z", "2026-10-25T01:29:59Z", 6, ""},
      {"2026-10-25T02:00+01:00", "2026-10-25T02:50+01:00", 6, ""},
      {"2026-10-25", "2026-10-25", 48, ""},  // the 25-hour day, all of it stored here
  };
  for (const auto& c : cases) {
    HistoryRange range;
    std::string error, note, note2;
    ASSERT_TRUE(parse_time_bound(c.since, false, range.since_ms, error, note)) << error;
    ASSERT_TRUE(parse_time_bound(c.until, true, range.until_ms, error, note2)) << error;
    std::vector<int64_t> at;
    store.range("dev1", range, [&](const HistoryEntry& e) {
      at.push_back(e.at_ms);
      return true;
    });
    EXPECT_EQ(at.size(), c.count) << c.since << " .. " << c.until;
    for (std::size_t i = 1; i < at.size(); ++i)
      EXPECT_EQ(at[i] - at[i - 1], 600000) << c.since << ": a duplicate or a hole";
    EXPECT_NE((note + note2).find(c.note), std::string::npos) << c.since << ": " << note << note2;
  }
}

// A range reads only the rows inside it: SQLite searches the (device, time)
// index and needs no sort; across devices the rows come merged by time.
TEST_F(HistoryStoreTest, RangesComeFromTheIndexInTimeOrder) {
  const std::string r = typical_record(0);
  {
    HistoryStore store(path);
    for (int i = 0; i < 10; ++i)
      store.save(i % 2 ? "dev2" : "dev1", 1, T0 + (9 - i) * 1000, bytes(r), 1720);
  }
  HistoryStore store(path, HistoryStore::Access::read_only);
  const std::string plan = store.range_plan();
  EXPECT_NE(plan.find("SEARCH ravo36k_history USING INDEX ravo36k_history_time (device=? AND "
                      "at_ms>? AND at_ms<?)"),
            std::string::npos)
      << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
  HistoryRange range;
  range.since_ms = T0 + 2000;
  range.until_ms = T0 + 6000;
  std::vector<int64_t> at;
  store.range("", range, [&](const HistoryEntry& e) {
    at.push_back(e.at_ms - T0);
    return true;
  });
  EXPECT_EQ(at, (std::vector<int64_t>{2000, 3000, 4000, 5000, 6000}));
  EXPECT_EQ(store.devices(), (std::vector<std::string>{"dev1", "dev2"}));
}

// Events are kept as they come; an alarm's end closes its start, so the
// spans that meet a range are found, and alarms a run never saw end are
// closed at the last instant that run stored.
TEST_F(HistoryStoreTest, EventsAndTheSpansOfAlarms) {
  HistoryStore store(path);
  const auto alarm = [&](const char* kind, const char* id, int64_t at) {
    HistoryEvent e;
    e.device = "dev1";
    e.kind = kind;
    e.alarm_id = id;
    e.level = 2;
    e.text = std::string("alarm ") + id;
    e.at_ms = T0 + at;
    store.add_event(e);
  };
  alarm(history_event::ALARM_START, "a", 1000);
  alarm(history_event::ALARM_END, "a", 5000);
  alarm(history_event::ALARM_START, "b", 3000);
  alarm(history_event::ALARM_START, "c", 9000);
  HistoryEvent site;
  site.kind = history_event::TOOL_STOP;
  site.at_ms = T0 + 8000;
  store.add_event(site);
  HistoryRange range;
  range.since_ms = T0 + 6000;
  range.until_ms = T0 + 10000;
  std::vector<std::string> spans;
  for (const auto& e : store.alarm_spans("dev1", range))
    spans.push_back(e.alarm_id + ":" + std::to_string(e.end_ms == 0 ? 0 : e.end_ms - T0));
  EXPECT_EQ(spans, (std::vector<std::string>{"b:0", "c:0"}));  // a ended before the range
  std::vector<std::string> kinds;
  for (const auto& e : store.events("dev1", range)) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"tool_stop", "alarm_start"}));

  store.save("dev1", 1, T0 + 12000, bytes(typical_record(0)), 1720);
  store.close_open_alarms();
  spans.clear();
  for (const auto& e : store.alarm_spans("dev1", HistoryRange{}))
    spans.push_back(e.alarm_id + ":" + std::to_string(e.end_ms - T0));
  EXPECT_EQ(spans, (std::vector<std::string>{"a:5000", "b:12000", "c:12000"}));
}

// A file deleted or replaced under the store is never written: the save
// says so, and a store opened again writes into the file now at the path.
TEST_F(HistoryStoreTest, NoticesItsFileDeletedOrReplaced) {
  const std::string r = typical_record(0);
  for (const bool deleted : {true, false}) {
    HistoryStore store(path);
    store.save("dev1", 1, T0, bytes(r), 1720);
    const std::string other = dir_ + "/other.db";
    if (deleted) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    } else {
      { HistoryStore fresh(other); }
      ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    }
    try {
      store.save("dev1", 1, T0 + 1000, bytes(r), 1720);
      FAIL() << "saved into a file no longer at its path";
    } catch (const HistoryFileGone& e) {
      EXPECT_EQ(e.deleted, deleted);
    }
  }
  HistoryStore store(path);
  store.save("dev1", 1, T0 + 2000, bytes(r), 1720);
  EXPECT_EQ(store.last(0).size(), 1u);
  for (const char* suffix : {"", "-wal", "-shm"})
    std::remove((dir_ + "/other.db" + suffix).c_str());
}

// Pruning takes the oldest records, at most a batch at a time, and only
// while they are too old or the file is over its size; events past the age
// go with them.
TEST_F(HistoryStoreTest, PrunesTheOldestInSmallBatches) {
  constexpr int64_t DAY = 86400000;
  const int64_t dec1 = T0 - 17 * DAY;
  HistoryStore store(path);
  for (int i = 0; i < 200; ++i)
    store.save(i % 2 ? "dev2" : "dev1", 1, dec1 + (i / 10) * DAY,
               bytes(random_record(static_cast<unsigned>(i))), 1720);
  HistoryEvent old_event;
  old_event.kind = history_event::TOOL_START;
  old_event.at_ms = dec1;
  store.add_event(old_event);
  constexpr int64_t NO_AGE = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(store.prune(dec1 - DAY, 0), 0u);           // nothing that old
  EXPECT_EQ(store.prune(dec1 + DAY, 0, 64), 10u);      // only those older
  EXPECT_EQ(store.prune(dec1 + 4 * DAY, 0, 16), 16u);  // a batch at most
  EXPECT_EQ(store.last(0).front().id, 27);
  EXPECT_TRUE(store.events("", HistoryRange{}).empty());

  const uint64_t limit = 160 * 1024;
  ASSERT_GT(store.used_bytes(), limit);
  unsigned rounds = 0;
  while (store.prune(NO_AGE, limit, 64) > 0) ++rounds;
  EXPECT_LE(store.used_bytes(), limit);
  EXPECT_GE(rounds, 2u);  // several small deletes, not one large one
  const auto left = store.last(0);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back().id, 200);  // the newest stay
  HistoryEntry e;
  EXPECT_TRUE(store.newest("dev1", e));
}

// As the recorder stores: a prune after every save. The pages are not
// counted at every call, yet the file never stays past its limit, whether
// the records compress or not.
TEST_F(HistoryStoreTest, PrunedAfterEverySaveStaysWithinTheLimit) {
  constexpr int64_t NO_AGE = std::numeric_limits<int64_t>::min();
  const uint64_t limit = 96 * 1024;
  HistoryStore store(path);
  unsigned pruned = 0;
  for (unsigned i = 0; i < 400; ++i) {
    const std::string r = i % 4 ? typical_record(static_cast<unsigned char>(i)) : random_record(i);
    store.save("dev1", i, T0 + i * 1000, bytes(r), 1720);
    pruned += store.prune(NO_AGE, limit, 16);
    ASSERT_LE(store.used_bytes(), limit) << "after record " << i;
  }
  EXPECT_GT(pruned, 0u);
}

// A writer killed at random moments while it stores and prunes leaves a
// file that passes SQLite's integrity check, in which every record is whole,
// and which holds at least every record whose save had returned.
TEST_F(HistoryStoreTest, KilledWhileStoringLeavesEveryRecordWhole) {
  std::mt19937 gen(20261218);
  uint64_t committed = 0;
  for (int round = 0; round < 25; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      try {
        HistoryStore store(path);
        for (uint32_t n = 0;; ++n) {
          const std::string r =
              n % 3 ? typical_record(static_cast<unsigned char>(n)) : random_record(n);
          store.save("dev1", n, T0, bytes(r), 1720);
          if (write(fds[1], "+", 1) != 1) _exit(4);
          store.prune(std::numeric_limits<int64_t>::min(), 256 * 1024, 8);
        }
      } catch (...) {
        _exit(3);
      }
    }
    close(fds[1]);
    // Killed once a random number of saves has returned (none: while it opens the file).
    const int before = std::uniform_int_distribution<int>(0, 60)(gen);
    char mark;
    for (int n = 0; n < before && read(fds[0], &mark, 1) == 1; ++n) ++committed;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) committed += static_cast<uint64_t>(n);
    close(fds[0]);

    ASSERT_EQ(query("PRAGMA integrity_check"), "ok\n") << "round " << round;
    if (committed == 0) continue;  // killed before its table was made: nothing to read yet
    HistoryStore reader(path, HistoryStore::Access::read_only);
    const auto all = reader.last(0);
    for (const auto& e : all) {
      ASSERT_TRUE(e.intact) << "entry " << e.id;
      ASSERT_EQ(e.record.size(), 1720u);
      const std::string want = e.data_id % 3 ? typical_record(static_cast<unsigned char>(e.data_id))
                                             : random_record(e.data_id);
      ASSERT_EQ(e.record, want) << "entry " << e.id;
    }
    ASSERT_FALSE(all.empty());
    EXPECT_GE(static_cast<uint64_t>(all.back().id), committed) << "a returned save was lost";
  }
}

}  // namespace
