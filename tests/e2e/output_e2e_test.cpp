// What the tool writes and reads, end to end: values that come back as the
// same float in every command, output that cannot be written is a failure,
// inputs read with a bound, outputs that keep what a path is, a live
// simulator's link left alone, and a silent line explained.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/e2e_files.h"
#include "tests/e2e/tool_run.h"

namespace {

using e2e::contains;
using e2e::expect_one_line_failure;
using e2e::read_text;

std::string temp_path(const std::string& name) { return e2e::temp_path("output", name); }

std::string temp_file(const std::string& name, const std::string& content) {
  return e2e::temp_file("output", name, content);
}

Json::Value parse(const std::string& text) { return e2e::parse_json(text); }

// A system whose values have no short decimal, and values JSON has no
// number for, among them a NaN with a payload given as its four bytes.
const char* const AWKWARD = R"({
  "ac": {"inputs": [{"a": "NaN", "b": "Infinity", "c": "-Infinity", "f": {"raw": "01 00 C0 FF"}}]},
  "rectifiers": {"rc_value": 0.3333333432674408, "modules": [{"value": 219.8, "p41_41": [1e-45, 3.4028234663852886e38, 16777217, 0.1]}]},
  "dc": {"screens": [{"voltage": 53.55, "current": -0.0}]}
})";

// The members under test, as every JSON command must write them.
void expect_awkward_values(const Json::Value& rec, const std::string& where) {
  // Two commands run through these same checks, so the trace names which one failed; the failing
  // line alone would be the same for both.
  SCOPED_TRACE(where);
  const Json::Value& ac = rec["acChannel"][0];
  EXPECT_EQ(ac["a"], "NaN");
  EXPECT_EQ(ac["b"], "Infinity");
  EXPECT_EQ(ac["c"], "-Infinity");
  // The raw bytes 01 00 C0 FF, lowest first, are 0xFFC00001: sign set, exponent all ones, payload
  // 1. Sign and payload have no place in the text, so just "NaN" is expected.
  EXPECT_EQ(ac["f"], "NaN");
  // Exact equality on purpose, here and below: asFloat narrows the parsed double, and a text one
  // digit too short would give a neighbouring float.
  EXPECT_EQ(rec["rc_value"].asFloat(), 1.0f / 3.0f);
  const Json::Value& further = rec["rcChannel"][0]["p41_41"];
  // 1e-45f rounds to the smallest subnormal, about 1.4e-45, and the next member is the largest
  // finite float, so both ends of the range are covered.
  EXPECT_EQ(further[0].asFloat(), 1e-45f);
  EXPECT_EQ(further[1].asFloat(), 3.4028234663852886e38f);
  // 16777217 is 2^24 + 1, halfway between two floats; the tie goes to the even one, 16777216.
  EXPECT_EQ(further[2].asFloat(), 16777216.0f);  // the float the simulator sent
  EXPECT_EQ(further[3].asFloat(), 0.1f);
  EXPECT_EQ(rec["dc"]["voltage"].asFloat(), 53.55f);
}

TEST(Output, ValuesReadBackAsTheSameFloatInEveryCommand) {
  const std::string scenario = temp_file("awkward.json", AWKWARD);
  const std::string db = temp_path("awkward.db");
  const ToolRun poll = run_tool({"poll", "--scenario", scenario, "--no-pacing", "--cycles", "1",
                                 "--json", "--history", db, "--time-limit", "30"});
  ASSERT_EQ(poll.exit_code, 0) << poll.err;
  // The shortest text: as it stands in the line, not only as it parses.
  EXPECT_TRUE(contains(poll.out, "\"rc_value\":0.33333334,")) << poll.out;
  // The float nearest 219.8 is about 219.800003, yet 219.8 is enough to read it back. The closing
  // brace in the pattern, like the comma after rc_value, shows that no further digits follow.
  EXPECT_TRUE(contains(poll.out, "\"value\":219.8}")) << poll.out;
  EXPECT_TRUE(contains(poll.out, "\"p41_41\":[1e-45,3.4028235e+38,16777216.0,0.1]")) << poll.out;
  EXPECT_TRUE(contains(poll.out, "\"values\":{\"ac\":0.0,\"out_v\":53.55}")) << poll.out;
  const Json::Value cycle = parse(poll.out);
  expect_awkward_values(cycle["record"], "poll --json");

  const ToolRun history = run_tool({"history", db, "--json"});
  ASSERT_EQ(history.exit_code, 0) << history.err;
  expect_awkward_values(parse(history.out)["record"], "history --json");

  // The record written out through a symbolic link: the link stays one.
  const std::string rec = temp_file("awkward.rec", "");
  // The link points at an existing empty file, so the size read from that file later shows whether
  // the write went through the link.
  const std::string link = temp_path("awkward.link");
  ASSERT_EQ(symlink(rec.c_str(), link.c_str()), 0);
  const std::string id = parse(history.out)["id"].asString();
  ASSERT_EQ(run_tool({"history", db, "--id", id, "--out", link}).exit_code, 0);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file even where the
  // link is intact.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(rec).size(), 1720u);
  // A device must be written to, not replaced: output made by renaming a new file into place could
  // leave a regular file here, which the S_ISCHR check would catch.
  ASSERT_EQ(run_tool({"history", db, "--id", id, "--out", "/dev/null"}).exit_code, 0);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  const ToolRun record = run_tool({"record", link, "--json"});
  ASSERT_EQ(record.exit_code, 0) << record.err;
  Json::Value by_name(Json::objectValue);
  // Kept in a named value because the loop below needs it alive: looping straight over
  // parse(...)["fields"] would leave a reference into a temporary already destroyed. The fields
  // come as a flat list of name and value, so they are then keyed by name.
  const Json::Value fields = parse(record.out)["fields"];
  for (const auto& f : fields) by_name[f["name"].asString()] = f["value"];
  EXPECT_EQ(by_name["acChannel[0].a"], "NaN");
  EXPECT_EQ(by_name["acChannel[0].c"], "-Infinity");
  EXPECT_EQ(by_name["rc_value"].asFloat(), 1.0f / 3.0f);
  EXPECT_EQ(by_name["dc.voltage"].asFloat(), 53.55f);
  for (const auto& p : {scenario, db, rec, link}) std::remove(p.c_str());
}

TEST(Output, OutputThatCannotBeWrittenIsAFailure) {
  const std::string db = temp_path("full.db");
  // Runs with a working standard output, to give the two history cases below a stored cycle to
  // print.
  ASSERT_EQ(run_tool({"poll", "--no-pacing", "--cycles", "1", "--history", db, "--json"}).exit_code,
            0);
  // Count and character build the content, as a literal would end at its first zero byte. 1720 is
  // the length accepted as a record, so the record cases can fail just on output.
  const std::string rec = temp_file("full.rec", std::string(1720, '\0'));
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"poll", "--no-pacing", "--cycles", "1"}},
      {{"poll", "--no-pacing", "--cycles", "1", "--json"}},
      {{"record", rec}},
      {{"record", rec, "--json"}},
      {{"history", db}},
      {{"history", db, "--json"}},
      {{"sim", "--no-pacing"}},
      {{"control", "--scenario", "normal", "remote", "419500200002"}},
  };
  ToolRunOptions full;
  // Opening /dev/full succeeds and every write to it fails with ENOSPC, so a tool that buffers its
  // output meets the error only when it flushes and must check there too.
  full.stdout_path = "/dev/full";
  // A simulator that overlooked the failed write would go on running; the limit turns that into a
  // failed timed_out check instead of a hang.
  full.limit_seconds = 30;
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    const ToolRun run = run_tool(c.args, full);
    EXPECT_FALSE(run.timed_out);
    expect_one_line_failure(
        run,
        "ravo36k " + c.args[0] + ": standard output: cannot be written: No space left on device");
  }
  for (const auto& p : {db, rec}) std::remove(p.c_str());
}

TEST(Output, InputsAreReadWithABoundThatFitsTheirKind) {
  const std::string long_record = temp_file("long.rec", std::string(1721, '\0'));
  // One byte over 2^20 and no newline at all, so the reader has to stop by count and cannot wait
  // for the line to end.
  const std::string long_line = temp_file("long.capture", std::string((1u << 20) + 1, 'x'));
  // /dev/zero has no end and reports size 0, so a size check before reading would pass it and
  // reading to the end would never return. The bound has to hold during the read: 1720 bytes for a
  // record, 4 MiB for a configuration.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"record", "/dev/zero"},
       "ravo36k record: /dev/zero: more than 1720 bytes, not a 1720-byte record"},
      {{"record", long_record}, "ravo36k record: " + long_record + ": more than 1720 bytes"},
      {{"poll", "--config", "/dev/zero"},
       "ravo36k poll: /dev/zero: larger than 4194304 bytes, too large for a configuration"},
      {{"control", "--config", "/dev/zero", "--scenario", "normal", "remote", "419500200002"},
       "ravo36k control: /dev/zero: larger than 4194304 bytes"},
      {{"sim", "--replay", long_line},
       "ravo36k sim: " + long_line + ": line 1 is longer than 1048576 bytes"},
  };
  ToolRunOptions quick;
  quick.limit_seconds = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ToolRun run = run_tool(c.args, quick);
    EXPECT_FALSE(run.timed_out);
    expect_one_line_failure(run, c.error);
  }
  for (const auto& p : {long_record, long_line}) std::remove(p.c_str());
}

TEST(Output, SimLeavesALiveSimulatorsLinkAlone) {
  const std::string link = temp_path("live.link");
  BackgroundTool first({"sim", "--no-pacing", "--link", link});
  // Waiting for the terminal's name also orders the two runs: the second starts when the first is
  // already up.
  const std::string pty = first.first_line();
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
  expect_one_line_failure(run_tool({"sim", "--no-pacing", "--link", link}),
                          "ravo36k sim: link " + link + ": points at " + pty +
                              ", a terminal in use (a simulator still running?); not replaced");
  // readlink adds no terminating zero; the cleared array and the size less one leave one behind
  // the text.
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), pty) << "the live link is unchanged";
  EXPECT_EQ(first.stop(SIGTERM).exit_code, 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "the first simulator removed its link";

  // A link left behind by a run that ended is taken over.
  ASSERT_EQ(symlink("/dev/pts/ravo36k-gone", link.c_str()), 0);
  BackgroundTool second({"sim", "--no-pacing", "--link", link});
  const std::string again = second.first_line();
  ASSERT_EQ(again.rfind("/dev/pts/", 0), 0u) << again;
  // Cleared again because a shorter name would keep the old tail: /dev/pts/3 read over /dev/pts/12
  // would come out as /dev/pts/32.
  std::memset(target, 0, sizeof target);
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), again);
  EXPECT_EQ(second.stop(SIGTERM).exit_code, 0);
}

// Nothing answers on the port, which this test holds open too, as another
// program that took the port first would.
TEST(Output, PollSaysWhenNothingAtAllCameBack) {
  // The test keeps the master side and never writes to it, so the line is open but silent.
  // O_NOCTTY keeps the terminal from becoming the test's controlling one.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after grantpt and unlockpt, in this order. ptsname returns a
  // static buffer, hence the copy into a string.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string port = ptsname(master);
  const int held = open(port.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  // The short timeout lets enough unanswered requests pass within the two seconds of --time-limit
  // for the link to be reported down.
  const std::string config = temp_file("fast.json", R"({"first_byte_timeout_ms": 100})");
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"poll", "--port", port, "--config", config, "--time-limit", "2"};
    if (json) args.push_back("--json");
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // With --json the notices move to standard error, each line with the command's prefix, so that
    // standard output holds JSON alone. The text compared ends at the bracket after the process
    // number; what follows is left open.
    const std::string where = json ? run.err : run.out;
    const std::string prefix = json ? "ravo36k poll: " : "";
    EXPECT_TRUE(contains(where, prefix + "device 1 (address 1): link down\n" + prefix +
                                    "device 1 (address 1): nothing at all came back on " + port +
                                    " since the start: check the cable, the address and the "
                                    "line speed; " +
                                    port + " is also open in process " + std::to_string(getpid()) +
                                    " ("))
        << where;
  }
  close(held);
  close(master);
  std::remove(config.c_str());
}

}  // namespace
