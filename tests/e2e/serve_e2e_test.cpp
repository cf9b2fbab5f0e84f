// ravo36k serve end to end: the simulator on a link path that is missing at
// start, then comes, goes and comes back; the journal's priorities; what
// systemd hears on its notify socket; the site file refused with exit 6.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/tool_run.h"

namespace {

constexpr auto npos = std::string::npos;

struct Site {
  explicit Site(const std::string& name) {
    const std::string base =
        testing::TempDir() + "ravo36k_serve_" + name + "_" + std::to_string(getpid());
    link = base + ".tty";
    file = base + ".json";
    history = base + ".db";
    std::remove(link.c_str());
    std::remove(history.c_str());
    std::ofstream(file) << R"({"port": ")" << link
                        << R"(", "devices": [{"address": 1, "appSetting": {"has_dc": "1"}}],
                              "history": {"every_s": 0, "file": ")"
                        << history << R"("}})";
  }
  ~Site() {
    for (const auto& f : {link, file, history}) std::remove(f.c_str());
  }
  std::string link, file, history;
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The acceptance run: the port is missing at start, then the simulator is
// stopped and started again three times; after each start the devices come
// back and complete cycles, after each stop the link goes down, and the
// history keeps every cycle.
TEST(Serve, SurvivesThePortMissingAtStartAndThreeRestartsOfTheSimulator) {
  Site site("restarts");
  BackgroundOptions journal;
  journal.journal_on_stderr = true;
  BackgroundTool serve({"serve", "--verbose", site.file}, journal);
  std::size_t at = serve.wait_for_err("<4>port " + site.link + ": no such port; waiting for it");
  ASSERT_NE(at, npos) << serve.err_so_far();
  at = serve.wait_for_err("<4>address 1: link down", at);
  ASSERT_NE(at, npos) << serve.err_so_far();

  for (int start = 0; start < 4; ++start) {
    SCOPED_TRACE("simulator start " + std::to_string(start + 1));
    BackgroundTool sim({"sim", "--no-pacing", "--link", site.link});
    ASSERT_FALSE(sim.first_line().empty());
    for (const std::string& line :
         {"<5>port " + site.link + (start == 0 ? " open after " : " open again after "),
          std::string("<5>address 1: link up"), std::string("<7>address 1: cycle "),
          std::string("<7>address 1: cycle ")}) {
      at = serve.wait_for_err(line, at + 1);
      ASSERT_NE(at, npos) << line << "\n" << serve.err_so_far();
    }
    sim.stop(SIGTERM);
    // "hung up", or "read failed: Input/output error" when an answer was on its way.
    at = serve.wait_for_err("<4>port " + site.link + ": ", at);
    ASSERT_NE(at, npos) << serve.err_so_far();
    at = serve.wait_for_err("; port closed, trying again after 1.0 s, then up to every 30.0 s", at);
    ASSERT_NE(at, npos) << serve.err_so_far();
    at = serve.wait_for_err("<4>address 1: link down", at);
    ASSERT_NE(at, npos) << serve.err_so_far();
  }

  const ToolRun run = serve.stop(SIGTERM);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines)
    EXPECT_TRUE(std::regex_match(line, std::regex("<[3-7]>.+"))) << line;
  EXPECT_EQ(lines.front().rfind("<6>serving 1 device on " + site.link, 0), 0u) << lines.front();
  // Every completed cycle is in the history, whatever the port went through.
  const std::size_t cycles = count_of(run.err, "<7>address 1: cycle ");
  EXPECT_GE(cycles, 8u);
  EXPECT_EQ(lines.back().rfind("<6>stopped by a signal: ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("; " + std::to_string(cycles) + " records stored"), npos)
      << lines.back();
  EXPECT_EQ(count_of(run.err, "<5>address 1: link up"), 4u) << run.err;
  // Down at start and at each of the four stops.
  EXPECT_EQ(count_of(run.err, "<4>address 1: link down"), 5u) << run.err;
}

// The demo system's mains fails at its cycle 3 and returns at cycle 6: the
// alarm's start is a warning, its end a notice.
TEST(Serve, AlarmStartsAreWarningsAndTheirEndsNotices) {
  Site site("alarms");
  BackgroundTool sim({"sim", "--no-pacing", "--scenario", "demo", "--link", site.link});
  ASSERT_FALSE(sim.first_line().empty());
  BackgroundOptions journal;
  journal.journal_on_stderr = true;
  BackgroundTool serve({"serve", site.file}, journal);
  std::size_t at = serve.wait_for_err("<4>address 1: alarm start: ", 0, 40);
  ASSERT_NE(at, npos) << serve.err_so_far();
  at = serve.wait_for_err("<5>address 1: alarm end: ", at, 40);
  ASSERT_NE(at, npos) << serve.err_so_far();
  EXPECT_EQ(serve.stop(SIGTERM).exit_code, 0);
}

// A datagram socket standing in for systemd's.
class NotifySocket {
 public:
  NotifySocket() {
    path_ = testing::TempDir() + "ravo36k_notify_" + std::to_string(getpid());
    std::remove(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
    std::remove(path_.c_str());
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Everything received within 0.1 s.
  std::vector<std::string> receive() {
    std::vector<std::string> got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) got.emplace_back(buf, static_cast<size_t>(n));
    return got;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(Serve, TellsSystemdItIsReadyItsStatusAndThatItsLoopIsAlive) {
  Site site("notify");
  NotifySocket notify;
  ASSERT_TRUE(notify.ok());
  BackgroundTool sim({"sim", "--no-pacing", "--link", site.link});
  ASSERT_FALSE(sim.first_line().empty());
  BackgroundOptions systemd;
  // A JOURNAL_STREAM inherited from elsewhere names another stream: bare lines.
  systemd.env = {"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=400000", "JOURNAL_STREAM=1:1"};
  BackgroundTool serve({"serve", site.file}, systemd);

  bool ready = false, cycles = false, watchdog = false;
  std::vector<std::string> seen;
  for (int turn = 0; turn < 200 && !(ready && cycles && watchdog); ++turn) {
    for (const std::string& m : notify.receive()) {
      seen.push_back(m);
      ready = ready || m.rfind("READY=1\nSTATUS=port " + site.link + " open", 0) == 0;
      cycles = cycles || std::regex_search(m, std::regex("^STATUS=port .* open; address 1: "
                                                         "ok, [1-9][0-9]* cycles$"));
      watchdog = watchdog || (ready && m == "WATCHDOG=1");
    }
  }
  EXPECT_TRUE(ready);
  EXPECT_TRUE(cycles);
  EXPECT_TRUE(watchdog);

  const ToolRun run = serve.stop(SIGINT);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  bool stopping = false;
  for (const std::string& m : notify.receive())
    stopping = stopping || m.rfind("STOPPING=1", 0) == 0;
  EXPECT_TRUE(stopping);
  // No journal on stderr, no --verbose: bare lines, none per cycle.
  EXPECT_EQ(run.err.find('<'), npos) << run.err;
  EXPECT_EQ(run.err.find("cycle "), npos) << run.err;
  EXPECT_EQ(lines_of(run.err).size(), 2u) << run.err;  // serving ..., stopped ...
}

TEST(Serve, SiteFileIsCheckedWholeBeforeAnythingIsOpened) {
  struct Case {
    const char* name;
    std::string text;
    int exit_code;
    std::vector<std::string> lines;  // what stderr says, after "ravo36k serve: FILE: "
  };
  const std::vector<Case> cases = {
      {"smallest", R"({"port": "/dev/ttyUSB0", "devices": [{"address": 1}]})", 0, {}},
      {"every problem, one line each",
       R"({"port": "", "devices": [{"address": 1}, {"address": 1}], "histroy": {}})",
       6,
       {R"(unknown member "histroy" (did you mean "history"?))",
        R"(port: must be the path of the serial port, e.g. "/dev/ttyUSB0")",
        R"(devices: devices 1 and 2 share address 1)"}},
      {"not JSON",
       "{\"port\": ",
       6,
       {"not valid JSON: Line 1, Column 10: Syntax error: value, "
        "object or array expected."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = testing::TempDir() + "ravo36k_site_" + std::to_string(getpid());
    std::ofstream(file) << c.text;
    const ToolRun check = run_tool({"serve", "--check", file});
    std::remove(file.c_str());
    EXPECT_EQ(check.exit_code, c.exit_code) << check.err;
    if (c.exit_code != 0) {
      std::vector<std::string> want;
      for (const auto& l : c.lines) want.push_back("ravo36k serve: " + file + ": " + l);
      EXPECT_EQ(lines_of(check.err), want);
    }
  }
  EXPECT_EQ(run_tool({"serve", "--check", "/nonexistent/site.json"}).exit_code, 6);
  // The shipped example, with its history in a directory that exists here
  // (the service's StateDirectory= makes /var/lib/ravo36k).
  std::ifstream shipped(RAVO_SOURCE_DIR "/packaging/site.json");
  std::stringstream example;
  example << shipped.rdbuf();
  std::string text = example.str();
  const std::string state_dir = "/var/lib/ravo36k/";
  ASSERT_NE(text.find(state_dir), npos) << text;
  text.replace(text.find(state_dir), state_dir.size(), testing::TempDir());
  const std::string copy = testing::TempDir() + "ravo36k_example_" + std::to_string(getpid());
  std::ofstream(copy) << text;
  const ToolRun example_check = run_tool({"serve", "--check", copy});
  std::remove(copy.c_str());
  EXPECT_EQ(example_check.exit_code, 0) << example_check.err;
  EXPECT_EQ(run_tool({"serve"}).exit_code, 2);
}

// The unit as shipped, with the tool of this build in ExecStart, as
// systemd-analyze reads it: no error and no warning.
TEST(Serve, SystemdUnitPassesSystemdAnalyzeVerify) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package has it)";
  std::ifstream in(RAVO_SOURCE_DIR "/packaging/ravo36k@.service");
  std::stringstream unit;
  unit << in.rdbuf();
  std::string text = unit.str();
  const std::string shipped = "ExecStart=/usr/bin/ravo36k ";
  const std::size_t at = text.find(shipped);
  ASSERT_NE(at, npos) << text;
  text.replace(at, shipped.size(), std::string("ExecStart=") + RAVO_TOOL + " ");
  const std::string dir = testing::TempDir() + "ravo36k_unit_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "/ravo36k@site.service";
  std::ofstream(path) << text;
  const std::string out_path = dir + "/verify.out";
  const int rc = std::system(
      ("systemd-analyze verify --man=no '" + path + "' >'" + out_path + "' 2>&1").c_str());
  std::ifstream out_in(out_path);
  std::stringstream said;
  said << out_in.rdbuf();
  std::remove(path.c_str());
  std::remove(out_path.c_str());
  rmdir(dir.c_str());
  EXPECT_EQ(rc, 0) << said.str();
  EXPECT_EQ(said.str().find("ravo36k@site.service"), npos) << said.str();
}

}  // namespace
