// The configured alarms end to end: the shipped example configuration's
// thresholds, the shipped "alarms" scenario, and the start and end of every
// alarm in the --json events, cycle by cycle.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_files.h"
#include "tests/e2e/tool_run.h"

namespace {

using e2e::parse_json;

const std::string EXAMPLE = std::string(RAVO_SOURCE_DIR) + "/packaging/example-device.json";

// One line per event: "start 220600120010 level 2 <text> | <value>", by cycle.
std::map<unsigned, std::vector<std::string>> events_by_cycle(const std::string& out) {
  std::map<unsigned, std::vector<std::string>> events;
  for (const std::string& line : lines_of(out)) {
    const Json::Value cycle = parse_json(line);
    for (const Json::Value& e : cycle["events"]) {
      EXPECT_EQ(e["id1"], e["id2"]);
      events[cycle["cycle"].asUInt()].push_back(e["event"].asString() + " " + e["id1"].asString() +
                                                " level " + std::to_string(e["level"].asInt()) +
                                                " " + e["text"].asString() + " | " +
                                                e["value"].asString());
    }
  }
  return events;
}

ToolRun poll_alarms(const std::string& config, unsigned cycles) {
  return run_tool({"poll", "--scenario", "alarms", "--config", config, "--no-pacing", "--cycles",
                   std::to_string(cycles), "--json", "--time-limit", "100"},
                  ToolRunOptions{110, "", "", "", -1, -1});
}

const std::string AC_NORMAL = "ua1:220.5 ub1:221 uc1:219.8 ua2:230.1 ub2:229.4 uc2:231";

// Cycles 17 and 18 put the DC bus and a frequency exactly on a threshold:
// nothing starts there, and nothing but the table below ever happens.
TEST(ConfiguredAlarms, EachStartsAndEndsInItsCycle) {
  const ToolRun run = poll_alarms(EXAMPLE, 19);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::map<unsigned, std::vector<std::string>> expected = {
      {2,
       {"start 220600120010 level 2 001#48V直流系统交流输入电压过高告警 | "
        "ua1:290 ub1:221 uc1:219.8 ua2:230.1 ub2:229.4 uc2:231"}},
      {3, {"end 220600120010 level 2 001#48V直流系统交流输入电压过高告警 | " + AC_NORMAL}},
      {4,
       {"start 220600130010 level 2 001#48V直流系统交流输入电压过低告警 | "
        "ua1:220.5 ub1:221 uc1:219.8 ua2:230.1 ub2:100 uc2:231"}},
      {5, {"end 220600130010 level 2 001#48V直流系统交流输入电压过低告警 | " + AC_NORMAL}},
      {6,
       {"start 220600140010 level 1 001#48V直流系统交流输入停电告警 | "
        "ua1:0 ub1:0 uc1:0 ua2:0 ub2:0 uc2:0"}},
      {7, {"end 220600140010 level 1 001#48V直流系统交流输入停电告警 | " + AC_NORMAL}},
      {8, {"start 220600160010 level 3 001#48V直流系统交流输入频率过高告警 | f1:56 f2:50.1"}},
      {9, {"end 220600160010 level 3 001#48V直流系统交流输入频率过高告警 | f1:50 f2:50.1"}},
      {10, {"start 220600170010 level 3 001#48V直流系统交流输入频率过低告警 | f1:50 f2:44"}},
      {11, {"end 220600170010 level 3 001#48V直流系统交流输入频率过低告警 | f1:50 f2:50.1"}},
      {12, {"start 210600320010 level 2 48V直流系统直流总电压过低告警 | 46"}},
      {13, {"start 210600330010 level 1 48V直流系统直流总电压超低告警 | 44"}},
      {14,
       {"end 210600320010 level 2 48V直流系统直流总电压过低告警 | 53.5",
        "end 210600330010 level 1 48V直流系统直流总电压超低告警 | 53.5"}},
      {15, {"start 210600340010 level 2 直流总电压过高告警 | 58"}},
      {16, {"end 210600340010 level 2 直流总电压过高告警 | 53.5"}},
  };
  const auto got = events_by_cycle(run.out);
  for (unsigned cycle = 1; cycle <= 19; ++cycle) {
    const auto want = expected.find(cycle);
    const auto have = got.find(cycle);
    EXPECT_EQ(have == got.end() ? std::vector<std::string>{} : have->second,
              want == expected.end() ? std::vector<std::string>{} : want->second)
        << "cycle " << cycle;
  }
}

// Level 0 leaves an identifier unevaluated: the over-voltage of cycle 2 never
// shows, while the under-voltage of cycle 4 still does.
TEST(ConfiguredAlarms, LevelZeroIsNeverReported) {
  std::ifstream in(EXAMPLE);
  std::stringstream text;
  text << in.rdbuf();
  Json::Value config = parse_json(text.str());
  config["thresholds"]["220600120010"]["level"] = 0;
  const std::string path =
      testing::TempDir() + "ravo36k_e2e_" + std::to_string(getpid()) + "_level0.json";
  std::ofstream(path) << Json::writeString(Json::StreamWriterBuilder(), config);
  const ToolRun run = poll_alarms(path, 4);
  std::remove(path.c_str());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto got = events_by_cycle(run.out);
  EXPECT_EQ(got.count(2), 0u);
  EXPECT_EQ(got.count(3), 0u);
  ASSERT_EQ(got.count(4), 1u) << run.out;
  EXPECT_EQ(got.at(4).at(0).rfind("start 220600130010 level 2 ", 0), 0u);
}

}  // namespace
