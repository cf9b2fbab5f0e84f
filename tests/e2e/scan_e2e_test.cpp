// ravo36k scan against three simulated systems on one line: at addresses 1,
// 5 and 9, speaking VER 20H, 21H (refusing other versions) and 20H, the last
// answering from a wrong address; every other address is silent.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/e2e_files.h"
#include "tests/e2e/tool_run.h"

namespace {

std::string temp_file(const std::string& name, const std::string& content) {
  return e2e::temp_file("scan", name, content);
}

struct ThreeSystems {
  ThreeSystems() {
    scenarios = {
        temp_file("a.json", R"({"address": 1, "version": 32, "rectifiers": {}})"),
        temp_file("b.json", R"({"address": 5, "version": 33, "check_version": true,
                                "rectifiers": {}})"),
        temp_file("c.json", R"({"address": 9, "version": 32, "rectifiers": {},
                                "faults": [{"fault": "wrong_adr", "adr": 12}]})"),
    };
    std::vector<std::string> args{"sim", "--no-pacing"};
    for (const std::string& s : scenarios) {
      args.push_back("--scenario");
      args.push_back(s);
    }
    sim = std::make_unique<BackgroundTool>(args);
    port = sim->first_line();
  }
  ~ThreeSystems() {
    for (const std::string& s : scenarios) std::remove(s.c_str());
  }
  std::vector<std::string> scenarios;
  std::unique_ptr<BackgroundTool> sim;
  std::string port;
};

TEST(Scan, ListsExactlyTheSystemsOnTheLine) {
  ThreeSystems line;
  ASSERT_EQ(line.port.rfind("/dev/", 0), 0u) << line.port;

  const ToolRun run = run_tool(
      {"scan", "--port", line.port, "--addresses", "1-10,12", "--timeout-ms", "100", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> err = lines_of(run.err);
  ASSERT_EQ(err.size(), 12u) << run.err;  // the estimate, then one line per address
  EXPECT_EQ(err[0],
            "ravo36k scan: 11 addresses, VER 20H and 21H, 4FH and 50H each with CID1 41H, "
            "on " +
                line.port + ": at most 6.1 s");
  EXPECT_EQ(err[1], "ravo36k scan: address 1 (01H): answered in VER 20H");
  EXPECT_EQ(err[2], "ravo36k scan: address 2 (02H): silent");
  EXPECT_EQ(err[5], "ravo36k scan: address 5 (05H): answered in VER 21H");
  Json::Value out;
  ASSERT_TRUE(Json::Reader().parse(run.out, out)) << run.out;
  const Json::Value& systems = out["systems"];
  ASSERT_EQ(systems.size(), 3u) << run.out;
  struct Expect {
    unsigned address, ver, adr;
    bool matches;
    std::vector<unsigned> accepted;  // versions whose 50H got RTN 00H
  };
  const Expect expected[] = {{1, 0x20, 1, true, {0x20, 0x21}},
                             {5, 0x21, 5, true, {0x21}},
                             {9, 0x20, 12, false, {0x20, 0x21}}};
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(systems[i]["address"].asUInt(), expected[i].address);
    EXPECT_TRUE(systems[i]["readable"].asBool());
    EXPECT_EQ(systems[i]["ver"].asUInt(), expected[i].ver);
    EXPECT_EQ(systems[i]["adr"].asUInt(), expected[i].adr);
    EXPECT_EQ(systems[i]["adr_matches"].asBool(), expected[i].matches);
    std::vector<unsigned> accepted;
    for (const Json::Value& v : systems[i]["accepted_versions"]) accepted.push_back(v.asUInt());
    EXPECT_EQ(accepted, expected[i].accepted);
  }
  // Both commands in both versions, each answered on CID1 41H; the system
  // that checks the VER refuses 50H in 20H.
  ASSERT_EQ(out["answers"].size(), 12u);
  for (const Json::Value& a : out["answers"]) {
    EXPECT_EQ(a["cid1"].asUInt(), 0x41u);
    const bool refused =
        a["address"].asUInt() == 5 && a["sent_ver"].asUInt() == 0x20 && a["cid2"].asUInt() == 0x50;
    EXPECT_EQ(a["rtn"].asUInt(), refused ? 1u : 0u) << a;
  }

  // The text form: a row per answer, then the systems.
  const ToolRun text = run_tool(
      {"scan", "--port", line.port, "--addresses", "1,5,9", "--timeout-ms", "100", "--quiet"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  const std::vector<std::string> lines = lines_of(text.out);
  ASSERT_EQ(lines.size(), 1u + 12 + 4) << text.out;
  EXPECT_EQ(lines[6], "5 (05H)   20H  50H   21H  41H   01H  VER error             05H matches");
  EXPECT_EQ(lines[9],
            "9 (09H)   20H  4FH   20H  41H   00H  normal                0CH does not match");
  EXPECT_EQ(lines[13], "3 addresses answered:");
  EXPECT_EQ(lines[15], "  address 5 (05H): VER 21H, answers 50H in VER 21H");
  EXPECT_EQ(lines[16],
            "  address 9 (09H): VER 20H, answers as ADR 0CH, not the one asked, answers "
            "50H in VER 20H, 21H");

  // A silent range says so and fails; bad usage and a missing port are one line each.
  const ToolRun silent =
      run_tool({"scan", "--port", line.port, "--addresses", "2-3", "--timeout-ms", "50"});
  EXPECT_EQ(silent.exit_code, 1);
  EXPECT_EQ(lines_of(silent.out).back(), "nothing answered");
  EXPECT_EQ(lines_of(silent.err).back(),
            "ravo36k scan: nothing answered on " + line.port +
                ": check the wiring, the line speed (--baud) and the address range");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } refused[] = {
      {{"scan", "--port", line.port, "--addresses", "9-2"},
       2,
       "address range \"9-2\" ends before it starts"},
      {{"scan", "--port", line.port, "--versions", "20H,XY"},
       2,
       "value \"XY\" is not a number from 0 to 255"},
      {{"scan", "--port", line.port, "--timeout-ms", "10"}, 2, "--timeout-ms"},
      {{"scan"}, 2, "ravo36k scan: --port is required"},
      {{"scan", "--port", "/dev/ravo36k-no-such-port"},
       1,
       "ravo36k scan: port /dev/ravo36k-no-such-port: no such port"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    const ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(e2e::contains(r.err, c.err)) << r.err;
  }

  // The systems saw nothing but these commands: 4 per address asked, for
  // each of the 3 systems (which count only their own).
  const ToolRun sim = line.sim->stop(SIGINT);
  EXPECT_EQ(sim.exit_code, 0) << sim.err;
}

}  // namespace
