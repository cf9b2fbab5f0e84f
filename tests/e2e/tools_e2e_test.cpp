// The field tools end to end: decode, record and history on what poll stored,
// a restart that answers from the history, control commands against the
// simulator on a pseudo-terminal, capture and replay, and the installed layout.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/frame_codec.h"
#include "tests/e2e/e2e_files.h"
#include "tests/e2e/tool_run.h"
#include "tests/support/frames.h"

namespace {

const std::string SCENARIOS = RAVO_SCENARIOS;

// The process id keeps test programs that run side by side apart; within one program each name
// must differ. Nothing is created here.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "ravo36k_tools_" + std::to_string(getpid()) + "_" + name;
}

std::string temp_file(const std::string& name, const std::string& content) {
  const std::string path = temp_path(name);
  // The temporary stream closes at the end of the statement, so the content is written out before
  // a tool is started on the file.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A file that cannot be opened reads as an empty text.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Json::Value parse(const std::string& text) { return e2e::parse_json(text); }

// Each line is parsed on its own, so the output must hold one whole JSON object per line, in the
// order printed.
std::vector<Json::Value> json_lines(const std::string& out) {
  std::vector<Json::Value> objects;
  for (const auto& line : lines_of(out)) objects.push_back(parse(line));
  return objects;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A failure: nothing on stdout, one line on stderr that starts as given.
void expect_one_line_failure(const ToolRun& run, const std::string& start) {
  // Input the tool refuses ends with 1; the tests below expect 2 for a wrong command line.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
  // rfind from position 0 can match only at the very start, so this is a prefix test and the rest
  // of the line is free.
  EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
}

// A command without INFO, hence the null pointer and length 0. The 20H and the 1 are the lead
// bytes of the frame, as in "~2001414E" further down.
std::string command(uint8_t cid1, uint8_t cid2) {
  return frame::encode(0x20, 1, cid1, cid2, nullptr, 0);
}

// A scenario: the normal system with another DC voltage.
std::string normal_with_voltage(const std::string& name, double volts) {
  Json::Value s = parse(read_text(SCENARIOS + "/normal.json"));
  // Changes the first screen only; with all else equal, the voltage alone tells which scenario a
  // value came from.
  s["dc"]["screens"][0]["voltage"] = volts;
  Json::StreamWriterBuilder b;
  return temp_file(name, Json::writeString(b, s));
}

TEST(Tools, DecodeReadsFramesAndRefusesBadOnes) {
  // The INFO is 1 + 4 + 1 + 4 + 1 = 11 bytes. Floats are sent low byte first: 00 00 56 42 is
  // 42560000H, or 53.5, and 00 00 94 41 is 41940000H, or 18.5. The second float starts at offset 1
  // + 4 + 1 = 6, as the field line below shows.
  const std::string answer = answer_frame(0x41, hex_bytes("00 00005642 01 00009441 00"));
  const ToolRun ok = run_tool({"decode", command(0x41, 0x41), answer});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  const auto lines = lines_of(ok.out);
  // Compares whole lines, so the column spacing of the output is checked too.
  const auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  EXPECT_TRUE(has("frame 2 (argument 2): answer to frame 1, 41H/41H (rectifiers analog values)"));
  EXPECT_TRUE(has("  INFO read by parse41_41: 11 of 11 bytes walked"));
  EXPECT_TRUE(has("       6  rcChannel[0].value             101  18.5              00 00 94 41"))
      << ok.out;

  // Noise around frames in a file, one JSON object per frame.
  const std::string file = temp_file("frames.txt", "# site 4\n12:00:01 TX " + command(0x41, 0x41) +
                                                       "\n12:00:01 RX " + answer + " [ok]\n");
  const ToolRun json = run_tool({"decode", "--file", file, "--json"});
  std::remove(file.c_str());
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto frames = json_lines(json.out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1]["where"], "line 3");
  EXPECT_EQ(frames[1]["answers"]["frame"].asUInt(), 1u);
  EXPECT_EQ(frames[1]["decoder"]["name"], "parse41_41");
  EXPECT_EQ(frames[1]["fields"][1]["name"], "rc_value");
  EXPECT_EQ(frames[1]["fields"][1]["value"].asDouble(), 53.5);

  std::string bad_sum = answer;
  // Swaps one digit near the end, 0 for 1 and anything else for 0. The character surely changes
  // and is still a hex digit, so the frame fails on its checksum and not as bad hex.
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  const ToolRun rejected = run_tool({"decode", command(0x41, 0x41), bad_sum});
  expect_one_line_failure(rejected,
                          "ravo36k decode: frame 2 (argument 2): rejected: CHKSUM found ");
  // A rejected frame still gets its account on stdout, apart from the one line on stderr.
  EXPECT_TRUE(contains(rejected.out, "WRONG"));

  const ToolRun not_hex = run_tool({"decode", "hello world, this is not a frame"});
  EXPECT_EQ(not_hex.exit_code, 1);
  EXPECT_EQ(not_hex.err,
            "ravo36k decode: frame 1 (argument 1): not a frame: not hex: character 1 'h' in the "
            "header\n");
  // No frame at all is a wrong command line, hence 2 and not 1.
  EXPECT_EQ(run_tool({"decode"}).exit_code, 2);
}

// A lone answer, pasted without its command, is read as the answer its INFO
// fits, or as --as names.
TEST(Tools, DecodeReadsALoneAnswer) {
  // The answer carries 40H but has 00 where a command holds its second code, so the frame alone
  // does not tell which command it answers.
  const std::string ac =
      "~20014000F03E000100005C4300005C4300005C4300004842000000803F0000803F0000803FF118";
  const ToolRun inferred = run_tool({"decode", ac});
  ASSERT_EQ(inferred.exit_code, 0) << inferred.err;
  const auto lines = lines_of(inferred.out);
  EXPECT_EQ(lines.at(0),
            "frame 1 (argument 1): answer, read as 40H/41H (AC distribution analog values)");
  EXPECT_EQ(lines.at(7),
            "  inferred: no command before it; of 40H/41H, 40H/43H, 40H/44H only "
            "40H/41H walks the INFO to its end");
  // --as overrules the inference: 44H is used even though the run above found that only 41H walks
  // this INFO to its end.
  const ToolRun named = run_tool({"decode", "--as", "44", ac});
  EXPECT_EQ(lines_of(named.out).at(0),
            "frame 1 (argument 1): answer, read as 40H/44H (AC distribution alarm states)");
  // 4x is not a hex code, which counts as a wrong command line.
  EXPECT_EQ(run_tool({"decode", "--as", "4x", ac}).exit_code, 2);
}

// A frame file is read a line at a time: a frame written into a pipe is
// shown while the writer still holds the pipe open.
TEST(Tools, DecodeShowsEachFrameAsItsLineArrives) {
  const std::string fifo = temp_path("frames.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The tool has to start first: opening a FIFO for writing blocks until a reader has opened it.
  BackgroundTool decode({"decode", "--file", fifo});
  FILE* writer = std::fopen(fifo.c_str(), "w");
  ASSERT_NE(writer, nullptr);
  std::fputs((command(0x41, 0x41) + "\n").c_str(), writer);
  // Without the flush the line would wait in the stdio buffer until fclose, and the test would no
  // longer show that the tool answers before the end of its input.
  std::fflush(writer);
  EXPECT_EQ(decode.first_line(), "frame 1 (line 1): command 41H/41H (rectifiers analog values)");
  std::fclose(writer);
  // Signal 0 sends nothing. The closed writer has given the tool its end of input, and stop just
  // waits for it to finish by itself.
  const ToolRun run = decode.stop(0);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::remove(fifo.c_str());
}

// Input is read with a bound: a line longer than any frame or capture line is
// refused at its line, whatever follows it.
TEST(Tools, DecodeRefusesALineLongerThanAnyFrame) {
  const std::string frame = command(0x41, 0x41);
  const std::string file =
      temp_file("long.txt", frame + "\n" + std::string(70000, 'A') + "\n" + frame);
  const ToolRun run = run_tool({"decode", "--file", file});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ravo36k decode: " + file +
                         ": line 2: longer than 65536 characters, not a frame or capture line\n");
  EXPECT_EQ(lines_of(run.out).front(),
            "frame 1 (line 1): command 41H/41H (rectifiers analog values)");
  std::remove(file.c_str());
}

// poll stores each record; history lists it and writes it out; record reads
// it back field by field, the same values poll printed.
TEST(Tools, RecordRoundTripsThroughPollHistory) {
  const std::string db = temp_path("round.db");
  const std::string rec = temp_path("round.bin");
  // With --history-every 0 each of the two cycles is stored, which is why two entries are expected
  // below.
  const ToolRun poll =
      run_tool({"poll", "--scenario", "normal", "--no-pacing", "--cycles", "2", "--json",
                "--history", db, "--history-every", "0", "--time-limit", "60"});
  ASSERT_EQ(poll.exit_code, 0) << poll.err;
  // The record of the second cycle, the one all later comparisons use.
  const Json::Value last = json_lines(poll.out).back()["record"];

  const ToolRun list = run_tool({"history", db, "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const auto entries = json_lines(list.out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["device"], "address 1");
  EXPECT_EQ(entries[1]["data_id"].asUInt(), 5535u);
  EXPECT_EQ(entries[1]["size"].asUInt(), 1720u);
  // The second entry equals the last record polled, so the list runs from the oldest to the
  // newest.
  EXPECT_EQ(entries[1]["record"], last);

  const std::string id = entries[1]["id"].asString();
  ASSERT_EQ(run_tool({"history", db, "--id", id, "--out", rec}).exit_code, 0);
  const ToolRun shown = run_tool({"record", rec, "--json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // Keyed by name to look fields up without relying on their order; at() throws on a missing name,
  // which fails the test.
  std::map<std::string, Json::Value> fields;
  const Json::Value record = parse(shown.out);
  for (const Json::Value& f : record["fields"]) fields[f["name"].asString()] = f;
  // Pins the byte layout of the stored record: the voltage takes 4 bytes from offset 1385, within
  // the 1720 bytes of a record. A changed layout would make histories already written unreadable.
  EXPECT_EQ(fields.at("dc.voltage")["offset"].asUInt(), 1385u);
  EXPECT_EQ(fields.at("dc.voltage")["value"], last["dc"]["voltage"]);
  EXPECT_EQ(fields.at("acChannel[1].c")["value"], last["acChannel"][1]["c"]);
  EXPECT_EQ(fields.at("rc_count")["value"], last["rc_count"]);
  EXPECT_EQ(fields.at("rcChannel[5].p41_41")["value"], last["rcChannel"][5]["p41_41"]);
  EXPECT_EQ(fields.at("update_time")["value"], last["update_time"]);
  // Channel 5 is listed and channel 6 is not, so the list of channels ends at rc_count, not at the
  // space the record has for them.
  EXPECT_EQ(fields.count("rcChannel[6].value"), 0u);  // beyond rc_count

  const ToolRun text = run_tool({"record", rec});
  EXPECT_TRUE(contains(text.out, "\n  1385     4  dc.voltage                  53.5\n")) << text.out;

  const std::string short_file = temp_file("short.bin", std::string(100, 'x'));
  expect_one_line_failure(run_tool({"record", short_file}),
                          "ravo36k record: " + short_file + ": 100 bytes, not a 1720-byte record");
  for (const auto& f : {db, rec, short_file}) std::remove(f.c_str());
}

// The newest record goes back to the driver at start: Get_Value answers with
// the stored value before the first new cycle, which then brings its own.
TEST(Tools, RestartAnswersGetValueFromTheHistory) {
  const std::string db = temp_path("restart.db");
  // Two different voltages tell a stored value from a fresh one. Both are exact in binary, so they
  // can be compared for equality after their way through a float.
  const std::string before = normal_with_voltage("before.json", 50.5);
  const std::string after = normal_with_voltage("after.json", 47.0);
  ASSERT_EQ(run_tool({"poll", "--scenario", before, "--no-pacing", "--cycles", "1", "--history", db,
                      "--time-limit", "30"})
                .exit_code,
            0);
  // The same database but the other scenario: 50.5 can now come from the history alone.
  const ToolRun restart = run_tool({"poll", "--scenario", after, "--no-pacing", "--cycles", "1",
                                    "--json", "--history", db, "--time-limit", "30"});
  ASSERT_EQ(restart.exit_code, 0) << restart.err;
  const auto objects = json_lines(restart.out);
  // One cycle was asked for but two objects come: cycle 0 holds the restored values, and cycle 1
  // the first that were really polled.
  ASSERT_EQ(objects.size(), 2u) << restart.out;
  EXPECT_EQ(objects[0]["cycle"].asUInt(), 0u);
  EXPECT_EQ(objects[0]["restored"]["entry"].asInt(), 1);
  EXPECT_EQ(objects[0]["values"]["out_v"].asDouble(), 50.5);
  EXPECT_EQ(objects[1]["cycle"].asUInt(), 1u);
  EXPECT_EQ(objects[1]["values"]["out_v"].asDouble(), 47.0);

  // The restore's own re-save is not stored: one record per completed cycle.
  const ToolRun list = run_tool({"history", db});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(lines_of(list.out).size(), 3u) << list.out;  // heading and two records
  for (const auto& f : {db, before, after}) std::remove(f.c_str());
}

// The table names in alphabetical order, so the result can be compared with a fixed list. A file
// that does not open as a database gives an empty list.
std::vector<std::string> tables_of(const std::string& path) {
  sqlite3* db = nullptr;
  std::vector<std::string> names;
  // Read only, so that looking at the file can neither create nor change it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
        [](void* out, int, char** row, char**) {
          // The names arrive through the void pointer because a C callback cannot capture;
          // returning anything but 0 would stop the query.
          static_cast<std::vector<std::string>*>(out)->push_back(row[0]);
          return 0;
        },
        &names, nullptr);
  }
  // Called after a failed open too, as SQLite may hand out a handle even then; closing null does
  // nothing.
  sqlite3_close(db);
  return names;
}

TEST(Tools, DatabasesThatAreNotOursAreRefusedAndLeftAlone) {
  // Three cases follow: a real SQLite file with another program's table, a file that is not
  // SQLite, and a path with no file.
  const std::string foreign = temp_path("foreign.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE invoices(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string text = temp_file("text.db", "plain text, not a database at all\n");
  const std::string missing = temp_path("missing.db");

  expect_one_line_failure(run_tool({"history", foreign}),
                          "ravo36k history: " + foreign +
                              ": is not a ravo36k history database (it holds other tables)");
  expect_one_line_failure(run_tool({"poll", "--no-pacing", "--cycles", "1", "--history", foreign}),
                          "ravo36k poll: history " + foreign + ": is not a ravo36k history");
  // poll opens its history to write, so this checks that it added no table of its own before
  // refusing.
  EXPECT_EQ(tables_of(foreign), std::vector<std::string>{"invoices"});
  expect_one_line_failure(run_tool({"history", text}),
                          "ravo36k history: " + text + ": is not a history database");
  EXPECT_EQ(read_text(text), "plain text, not a database at all\n");
  expect_one_line_failure(run_tool({"history", missing}),
                          "ravo36k history: " + missing + ": no such file");
  // SQLite creates a missing file by default when it opens one for writing; listing a history must
  // not leave an empty database behind.
  EXPECT_NE(access(missing.c_str(), F_OK), 0);

  // A run that fails to start writes no database at all.
  expect_one_line_failure(
      run_tool({"poll", "--port", "/dev/ravo36k-no-such-port", "--history", missing}),
      "ravo36k poll: port /dev/ravo36k-no-such-port: no such port");
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
  for (const auto& f : {foreign, text}) std::remove(f.c_str());
}

// ravo36k sim on a pseudo-terminal, ravo36k control through its link.
struct SimOnLink {
  // Starts the simulator and waits for its first line, the path of the terminal it made, so a test
  // connects only after that. If none comes, path is empty and the tests stop at their own check
  // of it.
  explicit SimOnLink(const std::string& name, std::vector<std::string> extra = {})
      : link(temp_path(name)) {
    std::vector<std::string> args{"sim", "--no-pacing", "--link", link};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<BackgroundTool>(args);
    path = sim->first_line();
  }
  std::string link;
  std::string path;
  // Held by pointer because the process can start only once the arguments are complete. When the
  // test is left, its destructor kills a simulator still running.
  std::unique_ptr<BackgroundTool> sim;
};

std::string last_line(const std::string& text) {
  const auto lines = lines_of(text);
  return lines.empty() ? "" : lines.back();
}

TEST(Tools, ControlSendsEachCodeAndReportsTheAnswer) {
  SimOnLink s("control_link");
  ASSERT_EQ(s.path.rfind("/dev/pts/", 0), 0u) << s.path;
  char target[256] = {};
  // readlink adds no terminating zero; the zeroed array and the size less one supply it.
  ASSERT_GT(readlink(s.link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), s.path);

  struct Case {
    std::vector<std::string> command;
    std::string sent;  // the frame the plug-in sent
  };
  // In the first frame the time is in plain binary, high byte first: 07EA is 2026, then 0C 12 is
  // December 18 and 0A 01 08 is 10:01:08. The voltage goes low byte first, so 53.5 is sent as
  // 00005642.
  const std::vector<Case> cases = {
      {{"settime", "2026-12-18 10:01:08"}, "~2001414E200E07EA0C120A0108"},
      {{"setdc", "006201", "53.5"}, "~20014248600ADC00005642FB7C"},
      {{"remote", "419500200002"}, "~20014145C004E602"},
  };
  for (const Case& c : cases) {
    // Names the command in each failure message, since all cases share the checks below.
    SCOPED_TRACE(c.command[0]);
    std::vector<std::string> args{"control", "--port", s.link};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contains(run.out, c.sent)) << run.out;
    EXPECT_EQ(last_line(run.out), "accepted: RTN 00H (normal)");
  }
  // Refused before anything goes out.
  expect_one_line_failure(run_tool({"control", "--port", s.link, "remote", "419500209999"}),
                          "ravo36k control: unknown control identifier \"419500209999\"; the "
                          "driver knows 419500201001, ");
  expect_one_line_failure(run_tool({"control", "--port", s.link, "setdc", "006201", "fifty"}),
                          "ravo36k control: value fifty: expected a decimal number");
  // Without --port there is nowhere to send to, which counts as a wrong command line.
  EXPECT_EQ(run_tool({"control", "remote", "419500200002"}).exit_code, 2);

  const ToolRun sim = s.sim->stop(SIGTERM);
  EXPECT_EQ(sim.exit_code, 0) << sim.err;
  // The three accepted commands and no more: the two refused ones did not reach the simulator.
  EXPECT_TRUE(contains(sim.err, " 3 control commands")) << sim.err;
  // A normal end on SIGTERM takes the link away, so the next run finds the name free.
  EXPECT_NE(access(s.link.c_str(), F_OK), 0) << "link left behind";
}

TEST(Tools, ControlReportsARejectionAndASilence) {
  // No DC distribution: the system answers 42H/48H with RTN 04H. Remote
  // controls are dropped.
  const std::string scenario = temp_file("no_dc.json",
                                         R"({"rectifiers": {"modules": [{"value": 10}]},
          "faults": [{"fault": "drop", "command": "41H/45H"}]})");
  SimOnLink s("reject_link", {"--scenario", scenario});
  ASSERT_FALSE(s.path.empty());
  const ToolRun rejected = run_tool({"control", "--port", s.link, "setdc", "006202", "47"});
  expect_one_line_failure(rejected, "ravo36k control: rejected: RTN 04H (CID2 invalid)");
  // An answer did come, so its delay is reported even though it says no. This sets a rejection
  // apart from the silence below.
  EXPECT_TRUE(contains(rejected.out, "answer after ")) << rejected.out;

  // "remote" is sent as 41H/45H, the command this scenario drops, so the tool has to give up by
  // its own time limit.
  const ToolRun silent = run_tool({"control", "--port", s.link, "remote", "419500600001"});
  expect_one_line_failure(silent,
                          "ravo36k control: no answer from address 1 on " + s.link + " within ");
  // SIGINT is a normal end with exit code 0, just as SIGTERM is in the test above. The missing
  // answer was no failure of the simulator.
  EXPECT_EQ(s.sim->stop(SIGINT).exit_code, 0);
  std::remove(scenario.c_str());
}

// What poll captured, the simulator answers again; decode reads it whole.
TEST(Tools, CaptureIsDecodedAndReplayed) {
  const std::string capture = temp_path("capture.jsonl");
  const ToolRun first = run_tool({"poll", "--scenario", "normal", "--no-pacing", "--cycles", "2",
                                  "--json", "--capture", capture, "--time-limit", "60"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto captured = json_lines(read_text(capture));
  const auto cycles = json_lines(first.out);
  // frames_sent in the last cycle covers the whole run, and each frame sent must have its answer
  // in the capture: 10 frames sent would make 20 lines.
  ASSERT_EQ(captured.size(), 2 * cycles.back()["line"]["frames_sent"].asUInt());
  for (std::size_t i = 0; i < captured.size(); ++i) {
    // Strict turns of command and answer, so even indexes are sent frames and odd ones received.
    EXPECT_EQ(captured[i]["dir"], i % 2 == 0 ? "tx" : "rx") << i;
    EXPECT_EQ(captured[i]["frame"].asString().rfind("~", 0), 0u) << i;
  }
  const ToolRun decoded = run_tool({"decode", "--file", capture});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;

  // This simulator answers from the capture instead of a scenario, so equal records later mean
  // that the capture held all that poll needs.
  SimOnLink s("replay_link", {"--replay", capture});
  ASSERT_FALSE(s.path.empty());
  const std::string config = temp_file("replay.json", R"({"appSetting": {"has_dc": "1"}})");
  const ToolRun again = run_tool({"poll", "--port", s.link, "--config", config, "--cycles", "2",
                                  "--json", "--time-limit", "60"});
  // Removed before the check, since a failed ASSERT leaves the test at once.
  std::remove(config.c_str());
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const auto replayed = json_lines(again.out);
  ASSERT_EQ(replayed.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    Json::Value a = cycles[k]["record"], b = replayed[k]["record"];
    // The two runs take place at different times, so this field is taken out of both; everything
    // else in the record must be equal.
    a.removeMember("update_time");
    b.removeMember("update_time");
    EXPECT_EQ(a, b) << k;
  }
  const ToolRun sim = s.sim->stop(SIGINT);
  EXPECT_EQ(sim.exit_code, 0);
  // The second poll asked nothing that the first had not asked, so each of its commands found an
  // answer in the capture.
  EXPECT_TRUE(contains(sim.err, "; 0 commands not in the capture")) << sim.err;
  std::remove(capture.c_str());
}

TEST(Tools, SimRefusesToReplaceAFile) {
  const std::string file = temp_file("not_a_link", "keep me");
  const ToolRun run = run_tool({"sim", "--link", file});
  expect_one_line_failure(run, "ravo36k sim: link " + file + ": exists and is not a symbolic link");
  // The file stands where the link should go. Its content must survive the refusal, as replacing
  // it would lose a user's data.
  EXPECT_EQ(read_text(file), "keep me");
  std::remove(file.c_str());
}

// Installed, the tool sits in bin/ and the plug-in in lib/ravo36k/.
// The tool copied into a prefix laid out as cmake --install lays it out finds
// its plug-in and its scenarios there, and says where it looked when one is
// missing; nothing comes from the build or the source tree.
TEST(Tools, InstalledToolFindsItsShippedFiles) {
  const std::string prefix = temp_path("prefix");
  // The directory of the built tool, cut at the last slash: "/b/tools/ravo36k" gives "/b/tools".
  // The plug-in to copy is taken from there.
  const std::string build_dir = std::string(RAVO_TOOL).substr(0, std::string(RAVO_TOOL).rfind('/'));
  ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
  // Parents stand before their children, because mkdir makes one level at a time; the removal at
  // the end walks the list backwards, because rmdir needs an empty directory.
  const std::vector<std::string> dirs = {"/bin",   "/lib",           "/lib/ravo36k",
                                         "/share", "/share/ravo36k", "/share/ravo36k/scenarios"};
  for (const std::string& d : dirs) ASSERT_EQ(mkdir((prefix + d).c_str(), 0755), 0);
  const std::string tool = prefix + "/bin/ravo36k";
  const std::string plugin = prefix + "/lib/ravo36k/ravo36k_419.so";
  const std::string scenarios = prefix + "/share/ravo36k/scenarios";
  // Copies the content but not the file mode, so the tool needs the chmod below before it can be
  // run.
  const auto copy = [](const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << std::ifstream(from, std::ios::binary).rdbuf();
  };
  copy(RAVO_TOOL, tool);
  copy(build_dir + "/ravo36k_419.so", plugin);
  for (const std::string name : {"normal", "demo"})
    copy(SCENARIOS + "/" + name + ".json", scenarios + "/" + name + ".json");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  ToolRunOptions installed;
  // From here on run_tool starts the copy in the prefix instead of the built tool.
  installed.program = tool;
  // One run without --scenario and one with a shipped scenario given by its bare name; both have
  // to be found from the place of the program.
  for (const std::vector<std::string>& scenario :
       {std::vector<std::string>{}, std::vector<std::string>{"--scenario", "demo"}}) {
    std::vector<std::string> args = {"poll", "--no-pacing", "--cycles", "1", "--time-limit", "30"};
    args.insert(args.end(), scenario.begin(), scenario.end());
    const ToolRun run = run_tool(args, installed);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }

  // With demo.json gone, the failure must name both places tried: share beside the program first,
  // then share one level above bin.
  std::remove((scenarios + "/demo.json").c_str());
  expect_one_line_failure(
      run_tool({"poll", "--no-pacing", "--cycles", "1", "--scenario", "demo"}, installed),
      "ravo36k poll: scenario demo: no such file (no shipped one in " + prefix +
          "/bin/share/ravo36k/scenarios, " + prefix + "/bin/../share/ravo36k/scenarios)");

  // normal.json is still there and no scenario is named, so the plug-in is the one thing missing
  // in this run.
  std::remove(plugin.c_str());
  expect_one_line_failure(run_tool({"poll", "--no-pacing", "--cycles", "1"}, installed),
                          "ravo36k poll: plug-in ravo36k_419.so not found (tried " + prefix +
                              "/bin/ravo36k_419.so, " + prefix +
                              "/bin/../lib/ravo36k/ravo36k_419.so); give --plugin PATH");
  std::remove(tool.c_str());
  std::remove((scenarios + "/normal.json").c_str());
  // By now each file copied into the prefix has been removed, so the directories are empty from
  // the innermost outwards.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) rmdir((prefix + *d).c_str());
  rmdir(prefix.c_str());
}

}  // namespace
