// ravo36k scan against three simulated systems on one line: at addresses 1,
// 5 and 9, speaking VER 20H, 21H and 20H, the last answering from a wrong
// address; every other address is silent.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tool_run.h"

namespace {

std::string temp_file(const std::string& name, const std::string& content) {
  const std::string path =
      testing::TempDir() + "ravo36k_scan_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(Scan, ListsExactlyTheSystemsOnTheLine) {
  const std::vector<std::string> scenarios = {
      temp_file("a.json", R"({"address": 1, "version": 32, "rectifiers": {}})"),
      temp_file("b.json", R"({"address": 5, "version": 33, "rectifiers": {}})"),
      temp_file("c.json", R"({"address": 9, "version": 32, "rectifiers": {},
                              "faults": [{"fault": "wrong_adr", "adr": 12}]})"),
  };
  std::vector<std::string> args{"sim", "--no-pacing"};
  for (const std::string& s : scenarios) {
    args.push_back("--scenario");
    args.push_back(s);
  }
  BackgroundTool sim(args);
  const std::string port = sim.first_line();
  ASSERT_EQ(port.rfind("/dev/", 0), 0u) << port;

  const ToolRun run =
      run_tool({"scan", "--port", port, "--addresses", "1-10,12", "--timeout-ms", "100", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(lines_of(run.err).front(),
            "ravo36k scan: 11 addresses, VER 20H and 21H, 4FH and 50H each, on " + port +
                ": at most 6.1 s");
  Json::Value out;
  ASSERT_TRUE(Json::Reader().parse(run.out, out)) << run.out;
  const Json::Value& systems = out["systems"];
  ASSERT_EQ(systems.size(), 3u) << run.out;
  struct Expect {
    unsigned address, ver, answer_adr;
    bool matches;
  };
  const Expect expected[] = {{1, 0x20, 1, true}, {5, 0x21, 5, true}, {9, 0x20, 12, false}};
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(systems[i]["address"].asUInt(), expected[i].address);
    EXPECT_EQ(systems[i]["ver"].asUInt(), expected[i].ver);
    EXPECT_EQ(systems[i]["cid1"].asUInt(), 0x41u);
    EXPECT_EQ(systems[i]["rtn"].asUInt(), 0u);
    EXPECT_EQ(systems[i]["answer_adr"].asUInt(), expected[i].answer_adr);
    EXPECT_EQ(systems[i]["address_matches"].asBool(), expected[i].matches);
    EXPECT_EQ(systems[i]["answered"].size(), 4u);  // both commands, both versions
  }

  // The text form: one row each, and the count.
  const ToolRun text =
      run_tool({"scan", "--port", port, "--addresses", "1,5,9", "--timeout-ms", "100"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::vector<std::string> lines = lines_of(text.out);
  ASSERT_EQ(lines.size(), 5u) << text.out;
  EXPECT_NE(lines[3].find("0CH (does not match)"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4].rfind("3 of 3 addresses answered in ", 0), 0u) << lines[4];

  // A silent range says so and fails.
  const ToolRun silent =
      run_tool({"scan", "--port", port, "--addresses", "2-3", "--timeout-ms", "50"});
  EXPECT_EQ(silent.exit_code, 1);
  EXPECT_EQ(lines_of(silent.err).back(),
            "ravo36k scan: nothing answered on " + port +
                ": check the wiring, the line speed (--baud) and the address range");
  sim.stop(SIGINT);
  for (const std::string& s : scenarios) std::remove(s.c_str());
}

}  // namespace
