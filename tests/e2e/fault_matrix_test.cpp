// The fault matrix (tests/support/fault_cases.h) through the tool: ravo36k
// poll against the simulator over a pseudo-terminal, one run per case, pacing
// off but for the answer in single bytes, which pacing hands over one
// character at a time. The time-outs run on the real clock, so the delays
// around them keep 100 ms to spare. For each fault: the counters the tool
// prints, which cycles published a record, the link changes, and every
// record as printed against the one built from the simulator's model.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "site/record_view.h"
#include "tests/e2e/e2e_files.h"
#include "tests/e2e/tool_run.h"
#include "tests/support/fault_cases.h"
#include "tests/support/model_record.h"

namespace {

using e2e::parse_json;

using namespace fault_matrix;

constexpr uint32_t DATA_ID = 1;  // the tool numbers its devices from 1

// A record as the tool prints it and this test reads it back, without the
// time stamp (the wall clock's).
Json::Value as_printed(const ravo36k_419_Data_t& r) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["precision"] = 7;
  Json::Value j = parse_json(Json::writeString(b, record_json(r)));
  j.removeMember("update_time");
  return j;
}

// "" when equal, else the first path where they differ, with both values.
std::string first_difference(const Json::Value& want, const Json::Value& got,
                             const std::string& at = "record") {
  if (want.isObject() && got.isObject()) {
    for (const auto& key : want.getMemberNames()) {
      const std::string d = first_difference(want[key], got[key], at + "." + key);
      if (!d.empty()) return d;
    }
    return want.size() == got.size() ? "" : at + ": fields differ";
  }
  if (want.isArray() && got.isArray() && want.size() == got.size()) {
    for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
      const std::string d = first_difference(want[i], got[i], at + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  if (want == got) return "";
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return at + ": expected " + Json::writeString(b, want) + ", got " + Json::writeString(b, got);
}

Counts counts_of(const Json::Value& line) {
  Counts n;
  for (const auto& kind : line["rejected"].getMemberNames())
    n[kind] = line["rejected"][kind].asUInt64();
  n["superseded"] = line["superseded"].asUInt64();
  n["timeouts"] = line["timeouts"].asUInt64();
  for (const auto& rtn : line["rtn"].getMemberNames())
    if (rtn != "00H") n["RTN " + rtn] = line["rtn"][rtn].asUInt64();
  return n;
}

class FaultMatrixThroughTheTool : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrixThroughTheTool, CountsTheFaultAndRecovers) {
  const FaultCase& c = GetParam();
  const std::string text = fault_scenario(c, RAVO_SCENARIOS);
  const sim::Scenario sc = sim::parse_scenario(text, c.name);
  const std::string path =
      testing::TempDir() + "ravo36k_faults_" + std::to_string(getpid()) + "_" + c.name + ".json";
  std::ofstream(path) << text;

  const std::vector<unsigned> cycles = record_cycles(c);

  std::vector<std::string> args = {
      "poll",   "--scenario",   path, "--cycles", std::to_string(cycles.size()),
      "--json", "--time-limit", "60"};
  if (!c.bytewise) args.push_back("--no-pacing");
  const ToolRun run = run_tool(args);
  std::remove(path.c_str());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<Json::Value> reports;
  for (const auto& line : lines_of(run.out)) reports.push_back(parse_json(line));
  ASSERT_EQ(reports.size(), cycles.size()) << run.out;

  const uint8_t no_time[7] = {};
  for (std::size_t k = 0; k < reports.size(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k + 1) + ", simulator cycle " +
                 std::to_string(cycles[k]));
    const sim::Model want = expected_model(sc, c, cycles[k]);
    Json::Value got = reports[k]["record"];
    got.removeMember("update_time");
    EXPECT_EQ(first_difference(as_printed(record_from_model(want, DATA_ID, no_time)), got), "");
    Json::Value link(Json::arrayValue);
    for (const std::string& change : expected_link_changes(c, k)) link.append(change);
    EXPECT_EQ(reports[k]["link"], link);
  }
  EXPECT_EQ(
      moved(counts_of(reports[AFTER_FAULT - 1]["line"]), counts_of(reports[AFTER_FAULT]["line"])),
      c.moves);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixThroughTheTool, ::testing::ValuesIn(FAULT_CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

}  // namespace
