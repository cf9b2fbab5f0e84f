/*
 * Runs the history store against a real SQLite file: what survives reopening, which files it
 * refuses and what read-only access may not do. The fixture makes a new temporary directory for
 * each test but does not create the database file, so a test decides what stands at the path
 * before a store opens it. Stores opened one after another on that path share only the file.
 */
#include "host/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ravo_history_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path = dir_ + "/h.db";
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty directory; if a test left no file,
    // remove fails and the result is ignored.
    std::remove(path.c_str());
    rmdir(dir_.c_str());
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
  // The first store is destroyed by now, so what this one finds was read back from the file.
  HistoryStore store(path);
  HistoryEntry e;
  ASSERT_TRUE(store.newest("dev1", e));
  EXPECT_EQ(e.record, c);
  EXPECT_EQ(e.time, "2026-12-18 09:00:02");
  EXPECT_FALSE(store.newest("dev3", e));
  const auto last2 = store.last(2);
  ASSERT_EQ(last2.size(), 2u);
  // The two newest entries come oldest first: of dev1, dev2, dev1 these are the second and the
  // third.
  EXPECT_EQ(last2[0].device, "dev2");
  EXPECT_EQ(last2[1].record, c);
  // A count of 0 means no limit.
  EXPECT_EQ(store.last(0).size(), 3u);
}

TEST_F(HistoryStoreTest, RefusesFilesThatAreNotOurs) {
  { std::ofstream(path) << "this is not a database, just text that is long enough to matter\n"; }
  // The braces matter: HistoryStore(path); as a statement would declare a variable named path
  // instead of opening the file.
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
  // Pasted into SQL text, the quote and bracket would end the value and the rest would run as a
  // statement of its own.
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
  // Only one record was saved, so the next id has no entry.
  EXPECT_FALSE(store.entry(id + 1, e));
  EXPECT_THROW(store.save("dev1", 1, "t2", reinterpret_cast<const unsigned char*>(r.data()), 1720),
               HistoryError);
}

}  // namespace
