#include "store/history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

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
    store.save("dev1", 1, "2026-12-18 09:00:00", reinterpret_cast<const unsigned char*>(a.data()),
               1720);
    store.save("dev2", 2, "2026-12-18 09:00:01", reinterpret_cast<const unsigned char*>(b.data()),
               1720);
    store.save("dev1", 1, "2026-12-18 09:00:02", reinterpret_cast<const unsigned char*>(c.data()),
               1720);
  }
  HistoryStore store(path);
  HistoryEntry e;
  ASSERT_TRUE(store.newest("dev1", e));
  EXPECT_EQ(e.record, c);
  EXPECT_EQ(e.time, "2026-12-18 09:00:02");
  EXPECT_FALSE(store.newest("dev3", e));
  const auto last2 = store.last(2);
  ASSERT_EQ(last2.size(), 2u);
  EXPECT_EQ(last2[0].device, "dev2");
  EXPECT_EQ(last2[1].record, c);
  EXPECT_EQ(store.last(0).size(), 3u);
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
  store.save(name, 1, "t", reinterpret_cast<const unsigned char*>(r.data()), 1720);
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
    store.save("dev1", 5535, "t1", reinterpret_cast<const unsigned char*>(r.data()), 1720);
    id = store.last(1).at(0).id;
  }
  HistoryStore store(path, Access::read_only);
  HistoryEntry e;
  ASSERT_TRUE(store.entry(id, e));
  EXPECT_EQ(e.data_id, 5535u);
  EXPECT_EQ(e.record, r);
  EXPECT_FALSE(store.entry(id + 1, e));
  EXPECT_THROW(store.save("dev1", 1, "t2", reinterpret_cast<const unsigned char*>(r.data()), 1720),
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

// Records are compressed where that saves space, kept raw where it does not,
// and read back byte for byte either way; a blob that does not inflate is
// reported as damaged, not handed out as a record.
TEST_F(HistoryStoreTest, CompressesWhereItPaysAndReadsBothForms) {
  const std::string typical = typical_record(1), noise = random_record(7);
  {
    HistoryStore store(path);
    store.save("dev1", 1, "2026-12-18 09:00:00", bytes(typical), 1720);
    store.save("dev1", 1, "2026-12-18 09:00:01", bytes(noise), 1720);
  }
  EXPECT_EQ(query("SELECT encoding, length(record) < 400 FROM ravo36k_history ORDER BY id"),
            "1|1\n0|0\n");
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal\n");
  HistoryStore store(path, HistoryStore::Access::read_only);
  const auto all = store.last(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].record, typical);
  EXPECT_LT(all[0].stored, 400u);
  EXPECT_EQ(all[1].record, noise);
  EXPECT_TRUE(all[0].intact && all[1].intact);

  sql("UPDATE ravo36k_history SET record = substr(record, 1, 20) WHERE id = 1");
  HistoryEntry e;
  ASSERT_TRUE(store.entry(1, e));
  EXPECT_FALSE(e.intact);
  EXPECT_TRUE(e.record.empty());
}

// A file written before compression and the write-ahead log existed (its own
// schema, raw records, a rollback journal) reads as it is and, once opened
// for writing, takes new compressed records beside the old raw ones.
TEST_F(HistoryStoreTest, FilesFromBeforeCompressionReadAndGrow) {
  const std::string old_record = typical_record(9);
  sql("CREATE TABLE ravo36k_history (id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL,"
      " data_id INTEGER NOT NULL, saved_at TEXT NOT NULL, record BLOB NOT NULL);"
      "CREATE INDEX ravo36k_history_device ON ravo36k_history(device, id);"
      "INSERT INTO ravo36k_history(device, data_id, saved_at, record)"
      " VALUES('dev1', 5535, '2026-01-01 00:00:00', zeroblob(1720));");
  {
    HistoryStore reader(path, HistoryStore::Access::read_only);
    HistoryEntry e;
    ASSERT_TRUE(reader.newest("dev1", e));
    EXPECT_EQ(e.record, std::string(1720, '\0'));
  }
  EXPECT_EQ(query("PRAGMA journal_mode"), "delete\n");  // reading changed nothing
  {
    HistoryStore store(path);
    store.save("dev1", 5535, "2026-01-01 00:00:02", bytes(old_record), 1720);
  }
  EXPECT_EQ(query("SELECT encoding FROM ravo36k_history ORDER BY id"), "0\n1\n");
  HistoryStore store(path, HistoryStore::Access::read_only);
  const auto all = store.last(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].record, std::string(1720, '\0'));
  EXPECT_EQ(all[1].record, old_record);
}

// Ranges compare with the stored local times; a day or a minute as "until"
// takes in all of it.
TEST_F(HistoryStoreTest, BetweenSelectsByTimeOfSaving) {
  const std::string r = typical_record(0);
  {
    HistoryStore store(path);
    for (const char* t : {"2026-12-17 23:59:59", "2026-12-18 00:00:00", "2026-12-18 10:00:30",
                          "2026-12-18 23:59:59", "2026-12-19 00:00:00"})
      store.save("dev1", 1, t, bytes(r), 1720);
  }
  HistoryStore store(path, HistoryStore::Access::read_only);
  const struct {
    HistoryRange range;
    std::vector<int64_t> ids;
  } cases[] = {
      {{"2026-12-18", "2026-12-18"}, {2, 3, 4}},
      {{"", "2026-12-18 10:00"}, {1, 2, 3}},
      {{"2026-12-18 10:00:30", ""}, {3, 4, 5}},
      {{"2026-12-18 10:00:31", "2026-12-18 23:59:58"}, {}},
      {{"", ""}, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> ids;
    for (const auto& e : store.between(c.range)) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << c.range.since << " .. " << c.range.until;
  }
}

// Pruning takes the oldest records, at most a batch at a time, and only
// while they are too old or the file is over its size.
TEST_F(HistoryStoreTest, PrunesTheOldestInSmallBatches) {
  HistoryStore store(path);
  for (int i = 0; i < 200; ++i) {
    char t[32];
    std::snprintf(t, sizeof t, "2026-12-%02d 12:00:00", 1 + i / 10);
    store.save(i % 2 ? "dev2" : "dev1", 1, t, bytes(random_record(static_cast<unsigned>(i))), 1720);
  }
  EXPECT_EQ(store.prune("2026-12-01 00:00:00", 0), 0u);       // nothing that old
  EXPECT_EQ(store.prune("2026-12-02 00:00:00", 0, 64), 10u);  // only those older
  EXPECT_EQ(store.prune("2026-12-05 00:00:00", 0, 16), 16u);  // a batch at most
  EXPECT_EQ(store.last(0).front().id, 27);

  const uint64_t limit = 160 * 1024;
  ASSERT_GT(store.used_bytes(), limit);
  unsigned rounds = 0;
  while (store.prune("", limit, 64) > 0) ++rounds;
  EXPECT_LE(store.used_bytes(), limit);
  EXPECT_GE(rounds, 2u);  // several small deletes, not one large one
  const auto left = store.last(0);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back().id, 200);  // the newest stay
  HistoryEntry e;
  EXPECT_TRUE(store.newest("dev1", e));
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
          store.save("dev1", n, "2026-12-18 10:00:00", bytes(r), 1720);
          if (write(fds[1], "+", 1) != 1) _exit(4);
          store.prune("", 256 * 1024, 8);
        }
      } catch (...) {
        _exit(3);
      }
    }
    close(fds[1]);
    usleep(std::uniform_int_distribution<useconds_t>(20000, 120000)(gen));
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
