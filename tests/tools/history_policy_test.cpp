// The storage policy: the "history" section of a site file, and how the
// recorder applies it to the records devices save.
#include "site/history_policy.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "protocol/record.h"
#include "site/history_recorder.h"
#include "store/history_store.h"
#include "tools/history/history_csv.h"

namespace {

Json::Value json(const std::string& text) {
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errs;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << text;
  return v;
}

std::string refusal(const std::string& text) {
  try {
    parse_history_section(json(text), "site.json");
  } catch (const HistoryPolicyError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(HistoryPolicy, SectionTakesItsMembersAndDefaults) {
  const HistoryPolicy d =
      parse_history_section(json(R"({"file": "/var/lib/ravo36k/site.db"})"), "s");
  EXPECT_EQ(d.file, "/var/lib/ravo36k/site.db");
  EXPECT_EQ(d.every_s, 60u);
  EXPECT_EQ(d.days, 90u);
  EXPECT_EQ(d.max_mb, 256u);
  const HistoryPolicy p = parse_history_section(
      json(R"({"file": "h.db", "every_s": 0, "days": 7, "max_mb": 16.0})"), "s");
  EXPECT_EQ(p.every_s, 0u);
  EXPECT_EQ(p.days, 7u);
  EXPECT_EQ(p.max_bytes(), 16u * 1024 * 1024);
}

TEST(HistoryPolicy, RefusesBadMembersInOneLineNamingThem) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"([])", "site.json: history: must be an object"},
      {R"({})", "site.json: history.file: missing (the SQLite file to use)"},
      {R"({"file": 3})", "site.json: history.file: must be a file name, not 3"},
      {R"({"file": "h.db", "evry_s": 5})",
       "site.json: history: unknown member \"evry_s\" (did you mean \"every_s\"?)"},
      {R"({"file": "h.db", "retention": 5})",
       "site.json: history: unknown member \"retention\" (known: file, every_s, days, max_mb)"},
      {R"({"file": "h.db", "days": 0})",
       "site.json: history.days: must be a whole number from 1 to 36500, not 0"},
      {R"({"file": "h.db", "days": "30"})",
       "site.json: history.days: must be a whole number from 1 to 36500, not \"30\""},
      {R"({"file": "h.db", "every_s": -1})",
       "site.json: history.every_s: must be a whole number from 0 to 86400, not -1"},
      {R"({"file": "h.db", "every_s": 1.5})",
       "site.json: history.every_s: must be a whole number from 0 to 86400, not 1.5"},
      {R"({"file": "h.db", "max_mb": 1e300})",
       "site.json: history.max_mb: must be a whole number from 1 to 1048576, not 1e+300"},
      {R"({"file": "h.db", "max_mb": true})",
       "site.json: history.max_mb: must be a whole number from 1 to 1048576, not true"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

class HistoryRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ravo_recorder_XXXXXX";
    dir_ = mkdtemp(tmpl);
    policy.file = dir_ + "/h.db";
  }
  void TearDown() override {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((policy.file + suffix).c_str());
    rmdir(dir_.c_str());
  }
  std::unique_ptr<HistoryRecorder> recorder(unsigned devices = 1) {
    std::vector<std::string> names;
    for (unsigned i = 1; i <= devices; ++i) names.push_back("dev" + std::to_string(i));
    return std::make_unique<HistoryRecorder>(
        policy, names, [this](const std::string& line) { log << line << "\n"; },
        [this] { return now; });
  }
  // One completed cycle of a device: its saved record, then its report.
  void cycle(HistoryRecorder& r, std::size_t device, unsigned char mark, bool alarm = false,
             bool link_up = false) {
    std::string rec(RECORD_SIZE, '\0');
    rec[0] = static_cast<char>(mark);
    r.history_saved(device, 5535, reinterpret_cast<const unsigned char*>(rec.data()), RECORD_SIZE);
    CycleReport report;
    report.device = device;
    if (alarm) report.events.push_back(AlarmEvent{});
    if (link_up) report.link_changes.push_back(true);
    r.cycle_completed(report);
  }
  std::vector<int> stored_marks() {
    HistoryStore store(policy.file, HistoryStore::Access::read_only);
    std::vector<int> marks;
    for (const auto& e : store.last(0)) marks.push_back(static_cast<unsigned char>(e.record[0]));
    return marks;
  }

  std::string dir_;
  HistoryPolicy policy;
  std::ostringstream log;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Every 2 s a cycle; with a record a minute, the first, each one a minute
// after the last stored, and those with an alarm change or the link back.
TEST_F(HistoryRecorderTest, StoresARecordPerIntervalAndEveryChange) {
  auto r = recorder();
  for (int i = 0; i < 70; ++i) {
    cycle(*r, 0, static_cast<unsigned char>(i), i == 10, i == 50);
    now += std::chrono::seconds(2);
  }
  // 0 the first, 10 an alarm, 40 a minute after it, 50 the link back; the
  // next would be 80. A clock set back stores at once.
  now -= std::chrono::hours(1);
  cycle(*r, 0, 200);
  r->settle();
  EXPECT_EQ(stored_marks(), (std::vector<int>{0, 10, 40, 50, 200}));
  EXPECT_EQ(r->status().stored, 5u);
  EXPECT_EQ(r->status().skipped, 66u);
  EXPECT_TRUE(r->status().writing);
  EXPECT_EQ(log.str(), "");
}

TEST_F(HistoryRecorderTest, DevicesKeepTheirOwnIntervalsAndZeroStoresAll) {
  policy.every_s = 0;
  {
    auto r = recorder(2);
    for (int i = 0; i < 3; ++i) cycle(*r, 0, static_cast<unsigned char>(i));
    r->settle();
    EXPECT_EQ(r->saved(), 3u);
  }
  policy.every_s = 60;
  auto r = recorder(2);
  cycle(*r, 0, 10);
  now += std::chrono::seconds(30);
  cycle(*r, 1, 20);  // its first: stored though dev1 stored 30 s ago
  cycle(*r, 0, 11);  // left out
  r->settle();
  EXPECT_EQ(stored_marks(), (std::vector<int>{0, 1, 2, 10, 20}));
}

// Records older than the days kept go as new ones come, a batch at a time.
TEST_F(HistoryRecorderTest, PrunesRecordsOlderThanTheDaysKept) {
  policy.days = 1;
  auto r = recorder();
  for (int i = 0; i < 5; ++i) {
    cycle(*r, 0, static_cast<unsigned char>(i));
    now += std::chrono::hours(1);
  }
  now += std::chrono::hours(22);  // 27 h after the first (0 h), 23 h after the last (4 h)
  cycle(*r, 0, 100);
  r->settle();
  EXPECT_EQ(stored_marks(), (std::vector<int>{3, 4, 100}));  // 3 h is exactly a day old: kept
  EXPECT_EQ(r->status().pruned, 3u);
}

std::vector<std::string> event_kinds(const std::string& file) {
  HistoryStore store(file, HistoryStore::Access::read_only);
  std::vector<std::string> kinds;
  for (const auto& e : store.events("", HistoryRange{})) kinds.push_back(e.kind);
  return kinds;
}

// Each event is in the file as soon as the recorder hears of it, not with
// the next record: another reader sees it at once.
TEST_F(HistoryRecorderTest, WritesEachEventTheMomentItIsReported) {
  auto r = recorder();
  EXPECT_EQ(event_kinds(policy.file), (std::vector<std::string>{"tool_start"}));
  std::string rec(RECORD_SIZE, '\0');
  CycleReport report;
  AlarmEvent start;
  start.start = true;
  start.report.id1 = "0101";
  start.report.level = 2;
  start.report.alarm_text = "mains failure";
  start.report.value_text = "0.0";
  report.events.push_back(start);
  r->cycle_completed(report);  // no record saved in this cycle: the event alone
  r->link_changed(0, false);
  now += std::chrono::seconds(61);
  r->turn_done();
  r->turn_done();  // once per stale spell
  EXPECT_EQ(event_kinds(policy.file),
            (std::vector<std::string>{"tool_start", "alarm_start", "link_down", "stale"}));
  HistoryStore store(policy.file, HistoryStore::Access::read_only);
  const auto alarm = store.events("dev1", HistoryRange{}).at(1);
  EXPECT_EQ(alarm.alarm_id, "0101");
  EXPECT_EQ(alarm.level, 2);
  EXPECT_EQ(alarm.text, "mains failure");
  EXPECT_EQ(alarm.value, "0.0");
  r.reset();
  EXPECT_EQ(event_kinds(policy.file).back(), "tool_stop");
}

// Storing that fails is tried again with back-off while cycles go on; each
// record the policy wanted meanwhile is counted lost, and storing resumes
// by itself with one line and a gap event.
TEST_F(HistoryRecorderTest, RetriesWithBackOffAndCountsWhatWasLost) {
  policy.every_s = 0;
  auto r = recorder();
  cycle(*r, 0, 1);
  r->settle();
  // The file gives way to a directory: no store can be opened at the path.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((policy.file + suffix).c_str());
  ASSERT_EQ(mkdir(policy.file.c_str(), 0700), 0);
  for (int i = 0; i < 6; ++i) {  // 0 s, 0.5 s .. 2.5 s: tries at 0, 1 and 3 s
    cycle(*r, 0, static_cast<unsigned char>(10 + i));
    now += std::chrono::milliseconds(500);
  }
  r->settle();
  EXPECT_FALSE(r->status().writing);
  EXPECT_EQ(r->status().lost, 6u);
  ASSERT_EQ(rmdir(policy.file.c_str()), 0);
  cycle(*r, 0, 20);  // 3 s: after the second back-off (2 s)
  r->settle();
  EXPECT_TRUE(r->status().writing) << log.str();
  EXPECT_EQ(r->status().stored, 2u);
  const std::string lines = log.str();
  // One line for the failure, none for the tries that failed again.
  EXPECT_NE(lines.find(": is a directory, not a history database; polling goes on"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("polling goes on"), lines.rfind("polling goes on")) << lines;
  EXPECT_NE(lines.find(": storing again; 6 records lost since "), std::string::npos) << lines;
  EXPECT_EQ(stored_marks(), (std::vector<int>{20}));
  EXPECT_EQ(event_kinds(policy.file), (std::vector<std::string>{"history_gap"}));
  EXPECT_EQ(r->summary(), "2 records stored, 6 lost while the history could not be written");
}

// Another connection's write transaction on the file: the writer waits on
// SQLite's lock (up to its busy time-out) until it is rolled back, as on a
// disk that takes its time.
class HeldFile {
 public:
  explicit HeldFile(const std::string& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~HeldFile() { release(); }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// More records than the writer's queue holds arrive while it waits: the
// poll thread goes on, each record that found no room is counted lost, said
// once, and kept as one history_gap event once the writer caught up.
TEST_F(HistoryRecorderTest, AFullQueueLosesRecordsAndKeepsTheGap) {
  policy.every_s = 0;
  auto r = recorder();
  const int handed = static_cast<int>(HistoryWriter::RECORD_QUEUE) + 20;
  {
    HeldFile held(policy.file);
    for (int i = 0; i < handed; ++i) {
      cycle(*r, 0, static_cast<unsigned char>(i));
      now += std::chrono::seconds(1);
    }
    // The one being written (if the writer took it yet) and a full queue.
    EXPECT_GE(r->status().lost, 19u);
    EXPECT_LE(r->status().lost, 20u);
  }
  r->settle();
  const uint64_t lost = r->status().lost;
  EXPECT_EQ(r->status().stored, handed - lost);
  EXPECT_TRUE(r->status().writing);
  EXPECT_EQ(event_kinds(policy.file), (std::vector<std::string>{"tool_start"}));
  cycle(*r, 0, 200);  // room again
  r->settle();
  EXPECT_EQ(r->status().stored, handed - lost + 1);
  const std::string lines = log.str();
  EXPECT_NE(lines.find(": writing falls behind the cycles (64 records waiting); polling goes on"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("falls behind"), lines.rfind("falls behind")) << lines;
  EXPECT_NE(lines.find(": writing caught up; " + std::to_string(lost) + " records lost since "),
            std::string::npos)
      << lines;
  HistoryStore store(policy.file, HistoryStore::Access::read_only);
  const auto events = store.events("", HistoryRange{});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, "history_gap");
  EXPECT_EQ(events[1].value, std::to_string(lost));
  EXPECT_EQ(stored_marks().size(), handed - lost + 1);
  EXPECT_EQ(stored_marks().back(), 200);
  EXPECT_EQ(r->summary(), std::to_string(handed - lost + 1) + " records stored, " +
                              std::to_string(lost) +
                              " lost while the history could not be written");
}

// A stop writes what is still queued, then the tool_stop event that counts
// it, also when the stop's own limit ran out first.
TEST_F(HistoryRecorderTest, StopWritesWhatIsQueuedThenToolStop) {
  policy.every_s = 0;
  auto r = recorder();
  {
    HeldFile held(policy.file);
    for (int i = 0; i < 40; ++i) cycle(*r, 0, static_cast<unsigned char>(i));
  }
  r->finish(std::chrono::milliseconds(0));
  r.reset();
  EXPECT_EQ(stored_marks().size(), 40u);
  HistoryStore store(policy.file, HistoryStore::Access::read_only);
  const auto events = store.events("", HistoryRange{});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "tool_stop");
  EXPECT_EQ(events.back().text, "stopped: 40 records stored");
}

TEST(HistoryCsv, OneRowPerRecordWithItsValuesAndAlarms) {
  ravo36k_419_Data_t rec{};
  rec.dc.voltage = 53.5f;
  rec.dc.current = 12.25f;
  rec.channel_count = 1;
  rec.acChannel[0].a = 220.5f;
  rec.acChannel[0].f = 50;
  rec.acChannel[0].b_alarm = 0x02;
  rec.rc_count = 2;
  rec.rcChannel[0].value = 10;
  rec.rcChannel[1].value = 2.5f;
  rec.rcChannel[2].value = 99;  // beyond the count: not summed
  rec.dc.alert_m_count = 3;
  rec.dc.alert_m[2] = 0x01;
  setenv("TZ", "UTC", 1);  // the time column is local, with its offset
  tzset();
  HistoryEntry e;
  e.at_ms = 1797588000000;  // 2026-12-18 10:00:00 UTC
  e.device = "site \"A\", rack 1";
  e.record.assign(reinterpret_cast<const char*>(&rec), sizeof rec);
  EXPECT_EQ(history_csv_header(),
            "time,device,dc_voltage,dc_current,dc2_voltage,dc2_current,ac1_a_v,ac1_b_v,ac1_c_v,"
            "ac1_hz,ac2_a_v,ac2_b_v,ac2_c_v,ac2_hz,rectifiers,rectifier_current,alarms\n");
  EXPECT_EQ(
      history_csv_row(e),
      "2026-12-18T10:00:00+00:00,\"site \"\"A\"\", rack 1\",53.5,12.25,,,220.5,0,0,50,,,,,2,12.5,"
      "acChannel[0].b_alarm=02H dc.alert_m[2]=01H\n");
  e.intact = false;
  e.record.clear();
  EXPECT_EQ(history_csv_row(e),
            "2026-12-18T10:00:00+00:00,\"site \"\"A\"\", rack 1\",,,,,,,,,,,,,,,damaged entry\n");
}

}  // namespace
