// The history end to end: the tool killed while it stores, a disk that
// fills, files and directories it may not write, and files a crash left
// with an unfinished write.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tool_run.h"

namespace {

// The user the tool runs as where it must not be able to write: as root,
// `nobody`, for whom permission bits count; otherwise the tester.
const int UNPRIVILEGED = 65534;

// As root, whether `nobody` can start the tool at all: not where the build
// tree lies under a folder only its owner may enter (a clone in /root).
bool unprivileged_reaches_the_tool() {
  if (geteuid() != 0) return true;
  ToolRunOptions o;
  o.uid = UNPRIVILEGED;
  return run_tool({"--help"}, o).exit_code == 0;
}
const char* const UNREACHABLE =
    "uid 65534 cannot start the tool here (the build tree lies under a folder only its owner may "
    "enter, e.g. /root); these cases need a tree others can enter, or a run as an ordinary user";

class HistoryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "ravo36k_history_XXXXXX";
    dir = mkdtemp(&tmpl[0]);
    chmod(dir.c_str(), 0755);  // others may read it: the unprivileged runs
  }
  void TearDown() override {
    EXPECT_EQ(std::system(("chmod -R u+w '" + dir + "' && rm -rf '" + dir + "'").c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  std::string dir;
};

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

std::string query(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                      nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int, char** row, char**) {
          *static_cast<std::string*>(o) += std::string(row[0] ? row[0] : "") + "\n";
          return 0;
        },
        &out, nullptr);
  sqlite3_close(db);
  return out;
}

std::vector<Json::Value> json_lines(const std::string& out) {
  std::vector<Json::Value> objects;
  Json::CharReaderBuilder b;
  for (const auto& line : lines_of(out)) {
    Json::Value v;
    std::string errs;
    std::istringstream in(line);
    if (!Json::parseFromStream(b, in, &v, &errs)) ADD_FAILURE() << "not JSON: " << line;
    objects.push_back(v);
  }
  return objects;
}

// Every entry of the file is a whole record that decodes; returns them.
std::vector<Json::Value> whole_entries(const std::string& db) {
  const ToolRun list = run_tool({"history", db, "--json"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  const auto entries = json_lines(list.out);
  for (const auto& e : entries) {
    EXPECT_EQ(e["size"].asUInt(), 1720u) << e;
    EXPECT_TRUE(e["record"].isObject()) << e;
    EXPECT_EQ(e["record"]["dc"]["voltage"].asDouble(), 53.5) << e;
  }
  return entries;
}

void expect_one_line(const ToolRun& run, int exit_code, const std::string& start) {
  EXPECT_EQ(run.exit_code, exit_code) << run.err;
  ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
}

// Killed at random moments while it polls and stores, the tool leaves a file
// that SQLite finds sound, whose every record decodes, and from which the
// next run restores the newest. Left with its write-ahead log but without
// the log's index, in a directory nobody may write, the file is reported as
// unfinished, never as something else.
TEST_F(HistoryE2E, KilledAtRandomMomentsTheHistoryStaysWhole) {
  const std::string db = path("crash.db");
  // RAVO_TEST_SEED repeats a run; the seed is printed either way.
  const char* given = std::getenv("RAVO_TEST_SEED");
  const unsigned seed =
      given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::cout << "seed " << seed << " (RAVO_TEST_SEED repeats it)" << std::endl;
  std::mt19937 gen(seed);
  // Each run is killed at a random moment after a random number of cycles:
  // the record of every cycle before the last printed one is stored.
  const auto kill_at_random = [&gen](BackgroundTool& poll) {
    ASSERT_TRUE(poll.wait_for_out_lines(std::uniform_int_distribution<std::size_t>(2, 3)(gen), 60));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1000)(gen)));
    poll.stop(SIGKILL);
  };
  for (int round = 0; round < 6; ++round) {
    BackgroundTool poll({"poll", "--no-pacing", "--json", "--history", db, "--history-every", "0"});
    kill_at_random(poll);
    if (exists(db)) {
      ASSERT_EQ(query(db, "PRAGMA integrity_check"), "ok\n") << "round " << round;
    }
  }
  const auto entries = whole_entries(db);
  ASSERT_GE(entries.size(), 3u);

  // The same file as a crash leaves it, its log index gone, where it cannot be fixed.
  BackgroundTool poll({"poll", "--no-pacing", "--json", "--history", db, "--history-every", "0"});
  kill_at_random(poll);
  ASSERT_TRUE(exists(db + "-wal"));
  const std::string locked = path("locked");
  mkdir(locked.c_str(), 0755);
  for (const char* suffix : {"", "-wal"})
    ASSERT_EQ(std::system(("cp '" + db + suffix + "' '" + locked + "/'").c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((locked + "/crash.db").c_str(), UNPRIVILEGED, UNPRIVILEGED), 0);
  }
  chmod(locked.c_str(), 0555);
  if (!unprivileged_reaches_the_tool()) GTEST_SKIP() << UNREACHABLE;
  ToolRunOptions nobody;
  nobody.uid = UNPRIVILEGED;
  expect_one_line(run_tool({"history", locked + "/crash.db"}, nobody), 1,
                  "ravo36k history: " + locked +
                      "/crash.db: unfinished write from a crash: open it once with `poll "
                      "--history`");

  const auto after = whole_entries(db);
  ASSERT_FALSE(after.empty());
  const ToolRun restart = run_tool(
      {"poll", "--no-pacing", "--json", "--cycles", "1", "--history", db, "--time-limit", "30"});
  ASSERT_EQ(restart.exit_code, 0) << restart.err;
  const auto objects = json_lines(restart.out);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects[0]["cycle"].asUInt(), 0u);
  EXPECT_EQ(objects[0]["restored"]["entry"], after.back()["id"]);
}

// A disk that fills during the run costs the history, not the polling: one
// line, every cycle still printed, each record not stored counted, the
// file sound. One that is full at start is refused in one line, and no
// file is left behind.
TEST_F(HistoryE2E, AFullDiskStopsTheHistoryNotThePolling) {
  const std::string db = path("full.db");
  ToolRunOptions small;
  small.file_size_limit = 48 * 1024;
  const ToolRun run = run_tool({"poll", "--no-pacing", "--json", "--cycles", "8", "--history", db,
                                "--history-every", "0", "--time-limit", "60"},
                               small);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json_lines(run.out).size(), 8u);
  const auto err = lines_of(run.err);
  ASSERT_GE(err.size(), 3u) << run.err;  // the failure, then the closing summary
  // The failure is said once, when the history's thread met it: during the
  // cycles or, as fast as these come, after the device's summary.
  const std::string failure = "ravo36k poll: history " + db + ": cannot save a record (";
  std::size_t said = 0;
  for (const std::string& line : err) {
    if (line.rfind(failure, 0) != 0) continue;
    ++said;
    EXPECT_NE(line.find("; polling goes on, storing is tried again"), std::string::npos) << line;
  }
  EXPECT_EQ(said, 1u) << run.err;
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok\n");
  const auto entries = whole_entries(db);
  EXPECT_GE(entries.size(), 1u);
  EXPECT_LT(entries.size(), 8u);
  // What was stored and what was lost make every cycle.
  const std::string lost = std::to_string(8 - entries.size()) + " lost while ";
  EXPECT_NE(err.back().find(std::to_string(entries.size()) + " record(s) stored"),
            std::string::npos)
      << err.back();
  EXPECT_NE(err.back().find(lost), std::string::npos) << err.back();

  const std::string fresh = path("fresh.db");
  ToolRunOptions full;
  full.file_size_limit = 0;
  expect_one_line(run_tool({"poll", "--no-pacing", "--cycles", "1", "--history", fresh}, full), 1,
                  "ravo36k poll: history " + fresh + ": ");
  EXPECT_FALSE(exists(fresh));
}

// A history the tool may not write is refused before a command goes out:
// nothing polled, nothing captured, the file as it was.
TEST_F(HistoryE2E, AHistoryThatCannotBeWrittenIsRefusedBeforePolling) {
  const std::string seed = path("seed.db");
  ASSERT_EQ(run_tool({"poll", "--no-pacing", "--cycles", "1", "--history", seed}).exit_code, 0);
  const std::string ro_file = path("ro_file.db");
  const std::string ro_dir = path("ro_dir");
  mkdir(ro_dir.c_str(), 0755);
  ASSERT_EQ(std::system(("cp '" + seed + "' '" + ro_file + "' && cp '" + seed + "' '" + ro_dir +
                         "/h.db' && chmod 444 '" + ro_file + "'")
                            .c_str()),
            0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((ro_dir + "/h.db").c_str(), UNPRIVILEGED, UNPRIVILEGED), 0);
  }
  chmod(ro_dir.c_str(), 0555);
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {ro_file, ": is read-only: no record could be stored in it"},
      {ro_dir + "/h.db", ": cannot be written: its directory does not let SQLite create"},
      {ro_dir + "/new.db", ": cannot be created"},
  };
  if (!unprivileged_reaches_the_tool()) GTEST_SKIP() << UNREACHABLE;
  ToolRunOptions nobody;
  nobody.uid = UNPRIVILEGED;
  const std::string before = query(seed, "SELECT count(*) FROM ravo36k_history");
  for (const auto& c : cases) {
    const std::string capture = path("capture.jsonl");
    const ToolRun run = run_tool(
        {"poll", "--no-pacing", "--cycles", "1", "--history", c.file, "--capture", capture},
        nobody);
    expect_one_line(run, 1, "ravo36k poll: history " + c.file + c.message);
    EXPECT_EQ(run.out, "") << c.file;
    EXPECT_FALSE(exists(capture)) << c.file;
    // Reading is still allowed, and finds the file as it was; in the locked
    // directory without a log beside it, the file is read as it lies.
    if (exists(c.file)) {
      const ToolRun read = run_tool({"history", c.file, "--csv"}, nobody);
      EXPECT_EQ(read.exit_code, 0) << read.err;
      EXPECT_EQ(lines_of(read.out).size(), 2u) << read.out;
      // Read as it lies: an ordinary user running the tests, like the tool,
      // may not create SQLite's side files in the locked directory.
      EXPECT_EQ(query("file:" + c.file + "?immutable=1", "SELECT count(*) FROM ravo36k_history"),
                before)
          << c.file;
    }
  }
}

// Only a regular file can be a history: SQLite would block on a FIFO and
// write into a device.
TEST_F(HistoryE2E, WhatIsNotARegularFileIsRefused) {
  const std::string fifo = path("fifo.db");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {dir, ": is a directory, not a history database"},
      {fifo, ": is not a regular file"},
      {"/dev/null", ": is not a regular file"},
  };
  for (const auto& c : cases) {
    ToolRunOptions bounded;
    bounded.limit_seconds = 20;
    expect_one_line(run_tool({"history", c.file}, bounded), 1,
                    "ravo36k history: " + c.file + c.message);
    expect_one_line(
        run_tool({"poll", "--no-pacing", "--cycles", "1", "--history", c.file}, bounded), 1,
        "ravo36k poll: history " + c.file + c.message);
  }
}

// A file from before the write-ahead log, left by a crash with a hot
// rollback journal: read where the journal can be undone, reported as
// unfinished where it cannot, and taken back by the next poll.
TEST_F(HistoryE2E, AHotRollbackJournalIsUndoneOrReported) {
  const std::string db = path("old.db");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h,
                 "CREATE TABLE ravo36k_history (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " device TEXT NOT NULL, data_id INTEGER NOT NULL, saved_at TEXT NOT NULL,"
                 " record BLOB NOT NULL);"
                 "INSERT INTO ravo36k_history(device, data_id, saved_at, record)"
                 " VALUES('address 1', 5535, '2026-12-01 10:00:00', zeroblob(1720));"
                 "PRAGMA cache_size=1; BEGIN;",
                 nullptr, nullptr, nullptr);
    for (int i = 0; i < 300; ++i)
      sqlite3_exec(h,
                   "INSERT INTO ravo36k_history(device, data_id, saved_at, record)"
                   " VALUES('address 1', 1, 't', randomblob(1720))",
                   nullptr, nullptr, nullptr);
    _exit(0);  // in the middle of the transaction: the journal stays hot
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(exists(db + "-journal"));

  const std::string copy = path("old_ro.db");
  ASSERT_EQ(std::system(("cp '" + db + "' '" + copy + "' && cp '" + db + "-journal' '" + copy +
                         "-journal' && chmod 444 '" + copy + "'")
                            .c_str()),
            0);
  if (!unprivileged_reaches_the_tool()) GTEST_SKIP() << UNREACHABLE;
  ToolRunOptions nobody;
  nobody.uid = UNPRIVILEGED;
  expect_one_line(run_tool({"history", copy}, nobody), 1,
                  "ravo36k history: " + copy +
                      ": unfinished write from a crash: open it once with `poll --history`");

  const ToolRun read = run_tool({"history", db, "--csv"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(lines_of(read.out).size(), 2u) << read.out;  // heading and the one committed record
  EXPECT_FALSE(exists(db + "-journal"));

  const ToolRun poll = run_tool(
      {"poll", "--no-pacing", "--json", "--cycles", "1", "--history", db, "--time-limit", "30"});
  ASSERT_EQ(poll.exit_code, 0) << poll.err;
  EXPECT_EQ(json_lines(poll.out).at(0)["restored"]["entry"].asInt(), 1);
  EXPECT_EQ(query(db, "PRAGMA journal_mode"), "wal\n");
}

// serve beside the simulator, its history in `db`, a record every cycle.
class ServedHistory {
 public:
  ServedHistory(const std::string& dir, const std::string& db,
                const std::string& scenario = "normal", long file_size_limit = -1)
      : link(dir + "/sim.tty"), site(dir + "/site.json"), db(db) {
    std::ofstream(site) << R"({"port": ")" << link
                        << R"(", "devices": [{"address": 1, "appSetting": {"has_dc": "1"}}],
                              "history": {"every_s": 0, "file": ")"
                        << db << R"("}})";
    sim = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"sim", "--no-pacing", "--scenario", scenario, "--link", link});
    EXPECT_FALSE(sim->first_line().empty());
    BackgroundOptions o;
    o.file_size_limit = file_size_limit;
    serve =
        std::make_unique<BackgroundTool>(std::vector<std::string>{"serve", "--verbose", site}, o);
  }
  // Waits for the next `n` completed cycles after `at`; the position of the last.
  std::size_t cycles(std::size_t at, int n) {
    for (int i = 0; i < n && at != std::string::npos; ++i)
      at = serve->wait_for_err("address 1: cycle ", at + 1, 30);
    return at;
  }
  std::string link, site, db;
  std::unique_ptr<BackgroundTool> sim;
  std::unique_ptr<BackgroundTool> serve;
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The file system fills under serve (a file size limit it may not pass),
// then has room again: polling never stops, storing resumes by itself with
// one line, and every cycle is either stored or counted lost, in the stop
// line as on disk.
TEST_F(HistoryE2E, ServeResumesStoringWhenSpaceReturnsAndCountsWhatWasLost) {
  const std::string db = path("h.db");
  ServedHistory s(dir, db, "normal", 96 * 1024);
  std::size_t at = s.serve->wait_for_err(": cannot save a record (", 0, 60);
  ASSERT_NE(at, std::string::npos) << s.serve->err_so_far();
  at = s.cycles(at, 3);  // polling goes on, these are lost
  ASSERT_NE(at, std::string::npos) << s.serve->err_so_far();
  ASSERT_TRUE(s.serve->lift_file_size_limit());
  // Storing may have resumed and failed again meanwhile (reopening made
  // room); once the limit is lifted the last failure is followed by a resumption.
  const std::size_t last_failure = s.serve->err_so_far().rfind(": cannot save a record (");
  const std::size_t resumed = s.serve->wait_for_err(": storing again; ", last_failure, 90);
  ASSERT_NE(resumed, std::string::npos) << s.serve->err_so_far();
  ASSERT_NE(s.cycles(resumed, 2), std::string::npos) << s.serve->err_so_far();
  const ToolRun run = s.serve->stop(SIGTERM);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::size_t cycles = count_of(run.err, "address 1: cycle ");
  const std::size_t failures = count_of(run.err, ": cannot save a record (");
  EXPECT_EQ(count_of(run.err, ": storing again; "), failures) << run.err;
  const std::string stored = query(db, "SELECT count(*) FROM ravo36k_history");
  const std::size_t kept = std::stoul(stored);
  ASSERT_LT(kept, cycles);
  const std::string last = lines_of(run.err).back();
  EXPECT_NE(last.find("; " + std::to_string(kept) + " records stored, " +
                      std::to_string(cycles - kept) + " lost while "),
            std::string::npos)
      << last << "\n"
      << cycles << " cycles";
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(query(db, "SELECT count(*) FROM ravo36k_events WHERE kind = 'history_gap'"),
            std::to_string(failures) + "\n");
}

// The history file deleted, then replaced by another, while serve runs:
// each is said in one line and the records go on into the file at the path.
TEST_F(HistoryE2E, ServeNoticesItsFileDeletedOrReplaced) {
  const std::string db = path("h.db");
  ServedHistory s(dir, db);
  std::size_t at = s.cycles(0, 2);
  ASSERT_NE(at, std::string::npos) << s.serve->err_so_far();
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  at = s.serve->wait_for_err(db + ": the file was deleted while open; made a new one", at, 30);
  ASSERT_NE(at, std::string::npos) << s.serve->err_so_far();
  at = s.cycles(at, 2);
  ASSERT_NE(at, std::string::npos) << s.serve->err_so_far();

  const std::string other = path("other.db");
  ASSERT_EQ(run_tool({"poll", "--no-pacing", "--cycles", "1", "--history", other}).exit_code, 0);
  ASSERT_EQ(std::rename(other.c_str(), db.c_str()), 0);
  const std::size_t replaced = s.serve->wait_for_err(
      db + ": the file was replaced by another while open; using the new one", at, 30);
  ASSERT_NE(replaced, std::string::npos) << s.serve->err_so_far();
  ASSERT_NE(s.cycles(replaced, 3), std::string::npos) << s.serve->err_so_far();
  const ToolRun run = s.serve->stop(SIGTERM);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Every cycle after the line, beside the other file's own record; the
  // cycle that noticed is written on the history's thread, so its own line
  // may come before the notice or after it.
  const std::size_t after = count_of(run.err.substr(replaced), "address 1: cycle ");
  const std::size_t kept = std::stoul(query(db, "SELECT count(*) FROM ravo36k_history"));
  EXPECT_GE(kept, after + 1) << run.err.substr(replaced);
  EXPECT_LE(kept, after + 2) << run.err.substr(replaced)
                             << query(db, "SELECT id, at_ms, device FROM ravo36k_history");
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok\n");
}

// An alarm's start is in the file the moment it is reported: serve killed
// right after the line still left it there.
TEST_F(HistoryE2E, AnAlarmStartIsStoredAtOnce) {
  const std::string db = path("h.db");
  ServedHistory s(dir, db, "demo");
  ASSERT_NE(s.serve->wait_for_err("address 1: alarm start: ", 0, 60), std::string::npos)
      << s.serve->err_so_far();
  s.serve->stop(SIGKILL);
  EXPECT_NE(query(db, "SELECT count(*) FROM ravo36k_events WHERE kind = 'alarm_start'"), "0\n");
  const ToolRun events = run_tool({"history", db, "--events", "--json"});
  EXPECT_EQ(events.exit_code, 0) << events.err;
  bool start = false;
  for (const auto& e : json_lines(events.out))
    start = start || (e["event"] == "alarm_start" && e["device"] == "address 1" &&
                      !e["alarm_id"].asString().empty() && !e["text"].asString().empty());
  EXPECT_TRUE(start) << events.out;
}

}  // namespace
