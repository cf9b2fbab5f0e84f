// ravo36k poll against the simulator over a pseudo-terminal: what the
// scenario says the system sends must come out decoded, alarms must start
// and end, a bad line must cost cycles but never wrong data.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_files.h"
#include "tests/e2e/tool_run.h"

namespace {

// Directory of the scenario files; the macro must be defined when this is compiled. The tests read
// their expected values from these files instead of repeating them in code.
const std::string SCENARIOS = RAVO_SCENARIOS;

Json::Value parse(const std::string& text) { return e2e::parse_json(text); }

Json::Value read_json(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return parse(s.str());
}

// The process number keeps test processes running side by side from sharing a file. The unnamed
// stream is destroyed at the end of its statement, so the content is flushed and closed before the
// path is handed to the tool.
std::string temp_file(const std::string& name, const std::string& content) {
  const std::string path =
      testing::TempDir() + "ravo36k_e2e_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path) << content;
  return path;
}

std::string json_text(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  return Json::writeString(b, v);
}

// Sets "ac.inputs[0].a"-style paths, as the scenario timeline names them.
void set_path(Json::Value& root, const std::string& path, const Json::Value& value) {
  Json::Value* at = &root;
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '.');) {
    const auto bracket = part.find('[');
    // For "inputs[0]" the bracket is at 6: the member is "inputs", and stoul reads "0]" as 0,
    // stopping at the bracket. Without a bracket, npos makes substr return the whole part. One
    // index per part is handled.
    at = &(*at)[part.substr(0, bracket)];
    if (bracket != std::string::npos)
      at = &(*at)[static_cast<Json::ArrayIndex>(std::stoul(part.substr(bracket + 1)))];
  }
  *at = value;
}

// The simulated system as it is in a given cycle: the start state with the
// timeline applied up to that cycle.
Json::Value model_at(const Json::Value& scenario, unsigned cycle) {
  Json::Value model = scenario;
  for (const auto& step : scenario["timeline"]) {
    // A step for cycle 3 applies from cycle 3 on. Later steps are skipped with continue, so the
    // list need not be sorted by cycle; where two steps set the same path, the one further down
    // the list wins.
    if (step["cycle"].asUInt() > cycle) continue;
    for (const auto& key : step["set"].getMemberNames()) set_path(model, key, step["set"][key]);
  }
  return model;
}

// A value not supplied (null) is stored as the decoder's substitute.
void expect_value(const Json::Value& got, const Json::Value& want, float not_supplied,
                  const std::string& what) {
  // The wanted number is narrowed to float first, since the record holds floats: 219.8 becomes
  // about 219.800003 before it is compared.
  const double w = want.isNull() ? not_supplied : static_cast<double>(want.asFloat());
  // A missing member reads as null, which would convert to 0 and pass for a real zero; the type
  // check comes first for that reason. The ASSERT leaves only this helper, and the caller goes on.
  ASSERT_TRUE(got.isNumeric()) << what << " missing";
  // Relative above 1 and absolute below it: 53.5 may differ by 0.000535, and 0 by 0.00001.
  EXPECT_NEAR(got.asDouble(), w, 1e-5 * std::max(1.0, std::fabs(w))) << what;
}

void expect_values(const Json::Value& got, const Json::Value& want, float not_supplied,
                   const std::string& what) {
  // Sizes come first, so that extra elements in the output fail too. A list missing from the
  // scenario counts as size 0 and then expects none in the record.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (Json::ArrayIndex i = 0; i < want.size(); ++i)
    expect_value(got[i], want[i], not_supplied, what + "[" + std::to_string(i) + "]");
}

void expect_screen(const Json::Value& got, const Json::Value& want, const std::string& what) {
  expect_value(got["voltage"], want["voltage"], 0, what + ".voltage");
  expect_value(got["current"], want["current"], 0, what + ".current");
  expect_values(got["m"], want["m"], 0, what + ".m");
  expect_values(got["n"], want["n"], 0, what + ".n");
  // The substitute for a null differs by member: -0.1 here and for ac_a to ac_c, 0 in the other
  // comparisons. A wrong one would go unnoticed until a scenario leaves the value out.
  expect_values(got["p"], want["p"], -0.1f, what + ".p");
  EXPECT_EQ(got["alert_m"], want["alert_m"]) << what;
}

// The decoded record against the simulated system.
void expect_record(const Json::Value& rec, const Json::Value& model, const std::string& where) {
  SCOPED_TRACE(where);
  const Json::Value& inputs = model["ac"]["inputs"];
  // The counts in the record must equal the lengths of the scenario's lists, here and for the
  // modules, before the loops index both sides by the scenario's length.
  ASSERT_EQ(rec["channel_count"].asUInt(), inputs.size());
  for (Json::ArrayIndex i = 0; i < inputs.size(); ++i) {
    for (const char* phase : {"a", "b", "c", "f"})
      expect_value(rec["acChannel"][i][phase], inputs[i][phase], 0,
                   "acChannel[" + std::to_string(i) + "]." + phase);
  }
  for (const char* v : {"ac_a", "ac_b", "ac_c"}) expect_value(rec[v], model["ac"][v], -0.1f, v);

  const Json::Value& modules = model["rectifiers"]["modules"];
  expect_value(rec["rc_value"], model["rectifiers"]["rc_value"], 0, "rc_value");
  ASSERT_EQ(rec["rc_count"].asUInt(), modules.size());
  for (Json::ArrayIndex k = 0; k < modules.size(); ++k) {
    const std::string what = "rcChannel[" + std::to_string(k) + "]";
    expect_value(rec["rcChannel"][k]["value"], modules[k]["value"], 0, what + ".value");
    expect_values(rec["rcChannel"][k]["p41_41"], modules[k]["p41_41"], 0, what + ".p41_41");
  }

  const Json::Value& screens = model["dc"]["screens"];
  expect_screen(rec["dc"], screens[0], "dc");
  // With a single screen in the scenario, dc2 is not looked at, whatever the record holds there.
  if (screens.size() > 1) expect_screen(rec["dc2"], screens[1], "dc2");
}

// Each line must be one complete JSON object; the result keeps the order of the output, which the
// callers use as cycle order.
std::vector<Json::Value> json_lines(const std::string& out) {
  std::vector<Json::Value> objects;
  for (const auto& line : lines_of(out)) objects.push_back(parse(line));
  return objects;
}

// Compares whole lines, so text that merely contains the wanted line does not count.
bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : lines_of(text))
    if (l == line) return true;
  return false;
}

TEST(Poll, NormalScenarioDecodesWhatTheSystemSends) {
  const Json::Value scenario = read_json(SCENARIOS + "/normal.json");
  const std::string log = temp_file("normal.log", "");
  const ToolRun run = run_tool({"poll", "--scenario", "normal", "--no-pacing", "--cycles", "3",
                                "--json", "--driver-log", log, "--time-limit", "60"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto cycles = json_lines(run.out);
  // Checked with ASSERT because the loop below indexes three entries. A stray diagnostic line on
  // standard output would raise this count as well.
  ASSERT_EQ(cycles.size(), 3u) << run.out;
  for (unsigned k = 0; k < 3; ++k) {
    const Json::Value& c = cycles[k];
    // Cycles are numbered from 1, in the output as in the timeline, hence k + 1 here and in
    // model_at.
    EXPECT_EQ(c["cycle"].asUInt(), k + 1);
    EXPECT_EQ(c["address"].asUInt(), 1u);
    expect_record(c["record"], model_at(scenario, k + 1), "cycle " + std::to_string(k + 1));
    // Taken from the start state, not from model_at, so this holds as long as normal.json leaves
    // the voltage alone during the first three cycles.
    expect_value(c["values"]["out_v"], scenario["dc"]["screens"][0]["voltage"], 0, "out_v");
    // The comparison covers the JSON type too: an integer 0 would not equal this 0.0, so the value
    // has to be written with its decimal point.
    EXPECT_EQ(c["values"]["ac"], Json::Value(0.0));
    EXPECT_TRUE(c["events"].empty());
    EXPECT_EQ(c["line"]["rejections"].asUInt(), 0u);
    EXPECT_EQ(c["line"]["timeouts"].asUInt(), 0u);
    EXPECT_EQ(c["line"]["answers"], c["line"]["frames_sent"]);
  }
  // The plug-in's diagnostic lines went to the log, none into the JSON.
  std::ifstream in(log);
  std::stringstream driver;
  driver << in.rdbuf();
  EXPECT_TRUE(has_line(driver.str(), "in pmbuspower_419 Get_Value")) << driver.str();
  // The summary must be the last line on standard error; only its beginning is compared, as the
  // rest holds counts.
  EXPECT_EQ(lines_of(run.err).back().rfind("device 1 (address 1): 3 cycles, ", 0), 0u) << run.err;
  std::remove(log.c_str());
}

// The readable form, cycle by cycle: mains fails at cycle 3 and returns at 6.
TEST(Poll, DemoShowsThePowerOffAlarmStartAndEnd) {
  const ToolRun run = run_tool(
      {"poll", "--scenario", "demo", "--no-pacing", "--cycles", "7", "--time-limit", "60"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Output lines grouped by the cycle they follow. Lines before the first "cycle " heading go
  // under 0, and the closing summary lands in the last block.
  std::map<int, std::vector<std::string>> blocks;
  int cycle = 0;
  for (const auto& line : lines_of(run.out)) {
    // substr(6) skips "cycle " and stoi stops at the first character that is not a digit, so the
    // rest of the heading does not matter.
    if (line.rfind("cycle ", 0) == 0) cycle = std::stoi(line.substr(6));
    blocks[cycle].push_back(line);
  }
  // The map is sorted, so its last key is the highest cycle printed.
  ASSERT_EQ(blocks.rbegin()->first, 7) << run.out;
  const std::string start = "  alarm start: 输入电源中断告警   (level 1, id PowerOff/419415001)";
  const std::string end = "  alarm end: 输入电源中断告警   (level 1, id PowerOff/419415001)";
  const std::string failed_input = "    input 1   A 0.0 V   B 0.0 V   C 0.0 V   0.00 Hz";
  for (int k = 1; k <= 7; ++k) {
    SCOPED_TRACE("cycle " + std::to_string(k));
    const auto& b = blocks[k];
    const auto has = [&](const std::string& l) {
      return std::find(b.begin(), b.end(), l) != b.end();
    };
    const bool mains_off = k >= 3 && k <= 5;
    // Compared in both directions for each cycle: the start must be in block 3 and in no other,
    // the end in block 6 alone. An alarm repeated while the mains stay off, as in cycle 4, would
    // fail.
    EXPECT_EQ(has(start), k == 3);
    EXPECT_EQ(has(end), k == 6);
    EXPECT_EQ(has(failed_input), mains_off);
    // Both readings have to change in the same cycle as the input lines, with no lag: cycle 5
    // still shows 50.20 and 1.00, cycle 6 already 53.50 and 0.00.
    EXPECT_EQ(has(mains_off ? "  Get_Value   out_v 50.20   ac 1.00"
                            : "  Get_Value   out_v 53.50   ac 0.00"),
              true);
  }
}

TEST(Poll, FaultyLineKeepsCompletingCyclesAndCountsEachRejection) {
  const Json::Value scenario = read_json(SCENARIOS + "/faulty.json");
  const ToolRun run = run_tool({"poll", "--scenario", "faulty", "--no-pacing", "--cycles", "10",
                                "--json", "--time-limit", "80"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto cycles = json_lines(run.out);
  ASSERT_EQ(cycles.size(), 10u);
  // Each cycle is held against the scenario as it stands, without model_at: injected faults may
  // cost retries but must not alter one decoded value.
  for (const auto& c : cycles)
    expect_record(c["record"], scenario, "cycle " + c["cycle"].asString());
  // One of each fault the scenario injects by cycle 15, each counted once:
  // a dropped answer and five answers that could not be taken time out.
  const Json::Value& line = cycles.back()["line"];
  // The six kinds expected once add up to the 6 rejections checked below. The kinds expected at 0
  // are listed too, so a fault counted under the wrong name fails.
  const std::map<std::string, unsigned> rejected = {
      {"chksum", 1}, {"lchksum", 1}, {"wrong_adr", 1}, {"unexpected_cid1", 1}, {"noise", 1},
      {"cut", 1},    {"not_hex", 0}, {"length", 0},    {"overflow", 0},        {"unsolicited", 0}};
  for (const auto& [kind, n] : rejected) EXPECT_EQ(line["rejected"][kind].asUInt(), n) << kind;
  EXPECT_EQ(line["rejections"].asUInt(), 6u);
  EXPECT_EQ(line["timeouts"].asUInt(), 5u);
}

TEST(Poll, TwoDevicesShareOnePort) {
  Json::Value second = read_json(SCENARIOS + "/dc2.json");
  // Both devices answer on the same line, so the second needs an address of its own; the changed
  // scenario is written to a file because the tool takes a path.
  second["address"] = 2;
  const std::string second_path = temp_file("dc2_at_2.json", json_text(second));
  const Json::Value first = read_json(SCENARIOS + "/normal.json");
  const ToolRun run = run_tool({"poll", "--scenario", "normal", second_path, "--no-pacing",
                                "--cycles", "3", "--json", "--time-limit", "60"});
  std::remove(second_path.c_str());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::map<unsigned, unsigned> seen;
  for (const auto& c : json_lines(run.out)) {
    const unsigned device = c["device"].asUInt();
    ASSERT_TRUE(device == 1 || device == 2);
    EXPECT_EQ(c["address"].asUInt(), device);
    // Each device counts its cycles from 1, independently of the other. The running count checks
    // number and order per device, however the lines of the two are interleaved.
    EXPECT_EQ(c["cycle"].asUInt(), ++seen[device]);
    expect_record(c["record"], model_at(device == 1 ? first : second, c["cycle"].asUInt()),
                  "device " + std::to_string(device) + " cycle " + c["cycle"].asString());
    EXPECT_EQ(c["line"]["rejections"].asUInt(), 0u);
    EXPECT_EQ(c["line"]["timeouts"].asUInt(), 0u);
  }
  // Without this total, a device that was never polled, or stopped early, would pass the loop
  // unnoticed.
  EXPECT_EQ(seen, (std::map<unsigned, unsigned>{{1, 3}, {2, 3}}));
}

// The driver reads a JSON boolean as 1 or 0: "has_dc": true polls the DC distribution.
TEST(Poll, BooleanSettingsAreTaken) {
  const std::string config = temp_file("bool_flag.json", "{\"appSetting\": {\"has_dc\": true}}");
  const ToolRun run = run_tool({"poll", "--scenario", "normal", "--config", config, "--no-pacing",
                                "--cycles", "1", "--json", "--time-limit", "30"});
  std::remove(config.c_str());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto cycles = json_lines(run.out);
  ASSERT_EQ(cycles.size(), 1u);
  const Json::Value scenario = read_json(SCENARIOS + "/normal.json");
  // Only the DC part is compared, as that is what the setting switches; its values can be right
  // only if the distribution was polled.
  expect_screen(cycles[0]["record"]["dc"], scenario["dc"]["screens"][0], "dc");
}

TEST(Poll, InterruptEndsTheRunAfterPrintingWhatWasReceived) {
  ToolRunOptions o;
  o.interrupt_when = "  line: ";  // the end of the first cycle's block
  // No --cycles, so the interrupt is what ends the run, and pacing stays on, which leaves time for
  // it to arrive before a second cycle is complete.
  const ToolRun run = run_tool({"poll", "--scenario", "demo"}, o);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(run.timed_out);
  // The singular "1 cycle, " shows that exactly one cycle was counted and that the summary is
  // still printed after the interrupt.
  EXPECT_EQ(lines_of(run.out).back().rfind("device 1 (address 1): 1 cycle, ", 0), 0u) << run.out;
}

TEST(Poll, BadInputGetsOneClearLine) {
  const std::string not_json = temp_file("not_json.json", "{\"appSetting\": ");
  // A misspelt member name: it must be refused, since ignoring it would leave the simulator at
  // another address without a word.
  const std::string bad_scenario = temp_file("bad_scenario.json", "{\"adress\": 2}");
  const std::string not_plugin = temp_file("not_plugin.so", "not a library");
  // One address is a number and the other a string; both mean 1, so the clash has to be found
  // after conversion, not by comparing the JSON values.
  const std::string same_address =
      temp_file("same_address.json", "[{\"address\": 1}, {\"address\": \"1\"}]");
  // Exit code 2 goes with mistakes in the options themselves, reported as "ravo36k: ", and 1 with
  // files, ports and plug-ins that turn out unusable, reported as "ravo36k poll: ". Only the start
  // of the line is compared, because the JSON parser or the library loader words the rest.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string stderr_start;
  };
  const std::vector<Case> cases = {
      {{"poll", "--port", "/dev/ravo36k-no-such-port"},
       1,
       "ravo36k poll: port /dev/ravo36k-no-such-port: no such port"},
      {{"poll", "--config", not_json}, 1, "ravo36k poll: " + not_json + ": not valid JSON: "},
      {{"poll", "--config", same_address},
       1,
       "ravo36k poll: " + same_address + ": devices 1 and 2 share address 1"},
      {{"poll", "--scenario", bad_scenario}, 1, "ravo36k poll: scenario " + bad_scenario + ": "},
      {{"poll", "--no-pacing", "--plugin", not_plugin},
       1,
       "ravo36k poll: plug-in " + not_plugin + " does not load: "},
      {{"poll", "--cycles", "0"}, 2, "ravo36k: --cycles: "},
      {{"poll", "--port", "/dev/null", "--scenario", "demo"}, 2, "ravo36k: --port excludes"},
      {{"poll", "--parity", "weird"}, 2, "ravo36k: --parity: "},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(c.args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Standard output must stay empty, so a script reading it never takes an error for data.
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind(c.stderr_start, 0), 0u) << run.err;
  }
  for (const auto& f : {not_json, bad_scenario, not_plugin, same_address}) std::remove(f.c_str());
}

}  // namespace
