// What `serve` meets in an operator's hands: site files that name files and
// addresses it cannot use (refused by --check and at start alike, exit 6, so
// that systemd does not restart it for ever), the signals a service manager
// or an operator sends, and the unit's hardening.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/tool_run.h"

namespace {

constexpr auto npos = std::string::npos;

class SiteFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "ravo36k_site_faults_XXXXXX";
    dir = mkdtemp(&tmpl[0]);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }
  // A site on a port that is never opened, with `more` members added.
  std::string site(const std::string& more) const {
    return write("site.json",
                 R"({"port": ")" + path("tty") + R"(", "devices": [{"address": 1}])" + more + "}");
  }
  std::string dir;
};

// A TCP port on 127.0.0.1 held by the test, as another program would hold it.
struct TakenPort {
  TakenPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~TakenPort() { close(fd); }
  int fd = -1;
  unsigned port = 0;
};

TEST_F(SiteFaults, WhatServeCannotUseIsRefusedByCheckAndAtStartWithExit6) {
  TakenPort taken;
  ASSERT_NE(taken.port, 0u);
  ASSERT_EQ(mkdir(path("history.db").c_str(), 0755), 0);
  write("not-a-db", "hello, not SQLite\n");
  write("empty-pw", "# nobody\n");
  ASSERT_EQ(mkfifo(path("fifo-pw").c_str(), 0600), 0);
  const std::string taken_at = "127.0.0.1:" + std::to_string(taken.port);
  struct Case {
    std::string more;  // the members added to the site
    std::string line;  // the one line, after "ravo36k serve: SITE: "
  };
  const std::vector<Case> cases = {
      {R"(, "http": {"listen": "127.0.0.1:0", "password_file": ")" + path("missing") + R"("})",
       R"(http.password_file: )" + path("missing") + " does not exist"},
      {R"(, "http": {"listen": "127.0.0.1:0", "password_file": ")" + path("fifo-pw") + R"("})",
       R"(http.password_file: )" + path("fifo-pw") + " is a FIFO, not a regular file"},
      {R"(, "http": {"listen": "127.0.0.1:0", "password_file": ")" + path("empty-pw") + R"("})",
       R"(http.password_file: password file )" + path("empty-pw") + ": no user in it"},
      {R"(, "http": {"listen": ")" + taken_at + R"("})",
       R"(http.listen: )" + taken_at + " is in use by another program"},
      {R"(, "history": {"file": ")" + path("no-dir/site.db") + R"("})",
       R"(history.file: its directory )" + path("no-dir") + " does not exist"},
      {R"(, "history": {"file": ")" + path("history.db") + R"("})",
       R"(history.file: )" + path("history.db") + " is a directory, not a history database"},
      {R"(, "history": {"file": ")" + path("not-a-db") + R"("})",
       R"(history.file: )" + path("not-a-db") + " is not a history database (not an SQLite file)"},
#ifdef RAVO_HAVE_MQTT
      {R"(, "mqtt": {"url": "mqtts://127.0.0.1:1", "ca_file": ")" + path("ca.pem") + R"("})",
       R"(mqtt.ca_file: )" + path("ca.pem") + " does not exist"},
      {R"(, "mqtt": {"url": "mqtt://127.0.0.1:1", "username": "u", "password_file": ")" +
           path("mqtt-pw") + R"("})",
       R"(mqtt.password_file: )" + path("mqtt-pw") + " does not exist"},
#endif
      {R"(, "devices": [{"address": 1, "name": "rect\u001b[2Ja"}])",
       R"(devices[0].name: holds the control character U+001B; paths and names are )"
       "plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A second "devices" would be a JSON duplicate: the control case replaces it.
    const std::string file =
        c.more.find("\"devices\"") != npos
            ? write("site.json", R"({"port": ")" + path("tty") + "\"" + c.more + "}")
            : site(c.more);
    const std::string want = "ravo36k serve: " + file + ": " + c.line;
    for (const bool check : {true, false}) {
      std::vector<std::string> args{"serve", file};
      if (check) args.insert(args.begin() + 1, "--check");
      ToolRunOptions o;
      o.limit_seconds = 30;
      const ToolRun run = run_tool(args, o);
      EXPECT_EQ(run.exit_code, 6) << (check ? "--check: " : "serve: ") << run.err;
      EXPECT_EQ(lines_of(run.err), std::vector<std::string>{want}) << (check ? "--check" : "serve");
    }
  }
}

// A FIFO, a device or a directory in the site file's place is refused at
// once, without a read that would wait for a writer.
TEST_F(SiteFaults, SiteFileMustBeARegularFile) {
  ASSERT_EQ(mkfifo(path("fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("dir.json").c_str(), 0755), 0);
  const std::pair<std::string, std::string> cases[] = {
      {path("fifo.json"), "is a FIFO, not a regular file"},
      {path("dir.json"), "is a directory, not a file"},
      {"/dev/zero", "is a device, not a regular file"},
  };
  for (const auto& c : cases) {
    ToolRunOptions o;
    o.limit_seconds = 20;
    const ToolRun run = run_tool({"serve", "--check", c.first}, o);
    EXPECT_FALSE(run.timed_out) << c.first;
    EXPECT_EQ(run.exit_code, 6) << run.err;
    EXPECT_EQ(run.err, "ravo36k serve: " + c.first + ": " + c.second + "\n");
  }
}

// SIGHUP, SIGUSR1, SIGUSR2 and SIGPIPE leave the service running, each
// with the line that says what it did; SIGTERM then stops it with its
// stop line and the history closed.
TEST_F(SiteFaults, SignalsThatDoNotStopTheServiceEachSayWhatTheyDid) {
  const std::string link = path("tty");
  const std::string log = path("driver.log");
  const std::string file =
      site(R"(, "history": {"every_s": 0, "file": ")" + path("site.db") + R"("})");
  BackgroundTool sim({"sim", "--no-pacing", "--link", link});
  ASSERT_FALSE(sim.first_line().empty());
  BackgroundTool serve({"serve", "--verbose", "--driver-log", log, file});
  std::size_t at = serve.wait_for_err("address 1: cycle 1 completed");
  ASSERT_NE(at, npos) << serve.err_so_far();

  std::rename(log.c_str(), (log + ".1").c_str());  // as logrotate moves it
  const struct {
    int signal;
    std::string line;
  } cases[] = {
      {SIGHUP, "SIGHUP: driver log " + log +
                   " reopened; the site file is read at start only: restart to apply it"},
      {SIGUSR1, "SIGUSR1: port " + link + " open; address 1: "},
      {SIGUSR2, "SIGUSR2: ignored"},
  };
  for (const auto& c : cases) {
    serve.signal(c.signal);
    at = serve.wait_for_err(c.line, at);
    ASSERT_NE(at, npos) << c.line << "\n" << serve.err_so_far();
  }
  struct stat st {};
  EXPECT_EQ(stat(log.c_str(), &st), 0) << "the driver log was not opened again";

  serve.signal(SIGPIPE);
  serve.signal(SIGUSR2);  // answered only if SIGPIPE left it running
  at = serve.wait_for_err("SIGUSR2: ignored", at + 1);
  EXPECT_NE(at, npos) << serve.err_so_far();

  const ToolRun run = serve.stop(SIGTERM);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("stopped by a signal: ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find(" stored"), npos) << lines.back();
}

// The service killed (kill -9, a watchdog abort) while the far end keeps the
// line open: its successor, an ordinary user like it, opens the port at once.
TEST_F(SiteFaults, AKilledServiceLeavesThePortToTheNextOne) {
  const int UNPRIVILEGED = 65534;  // as root; otherwise the tester is ordinary already
  if (geteuid() == 0) {
    ToolRunOptions o;
    o.uid = UNPRIVILEGED;
    if (run_tool({"--help"}, o).exit_code != 0)
      GTEST_SKIP() << "uid 65534 cannot start the tool here (the build tree lies under a folder "
                      "only its owner may enter); run as an ordinary user instead";
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  }
  BackgroundOptions as_user;
  as_user.uid = UNPRIVILEGED;
  BackgroundTool sim({"sim", "--no-pacing", "--link", path("tty")}, as_user);
  ASSERT_FALSE(sim.first_line().empty());
  const std::string file = site("");
  BackgroundTool first({"serve", "--verbose", file}, as_user);
  ASSERT_NE(first.wait_for_err("address 1: cycle 1 completed"), npos) << first.err_so_far();
  first.stop(SIGKILL);

  BackgroundTool next({"serve", "--verbose", file}, as_user);
  const std::size_t at = next.wait_for_err("address 1: cycle 1 completed");
  EXPECT_NE(at, npos) << next.err_so_far();
  EXPECT_EQ(next.err_so_far().find("busy"), npos) << next.err_so_far();
  EXPECT_EQ(next.stop(SIGTERM).exit_code, 0);
}

// A line on which nothing answers: serve says so, as poll does, once the
// link goes down.
TEST_F(SiteFaults, ServeSaysWhenNothingAtAllCameBack) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string port = ptsname(master);
  const std::string file =
      write("silent.json", R"({"port": ")" + port +
                               R"(", "devices": [{"address": 1, "first_byte_timeout_ms": 100}]})");
  BackgroundTool serve({"serve", file});
  const std::size_t at = serve.wait_for_err(
      "address 1: link down: its values are no longer current\naddress 1: nothing at all came back "
      "on " +
      port + " since the start: check the cable, the address and the line speed\n");
  EXPECT_NE(at, npos) << serve.err_so_far();
  EXPECT_EQ(serve.stop(SIGTERM).exit_code, 0);
  close(master);
}

// The unit as shipped keeps systemd's exposure score at 2.0 or below.
TEST(SiteUnit, HardenedToAnExposureOfAtMostTwo) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package has it)";
  const std::string dir = testing::TempDir() + "ravo36k_unit_security_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string unit = dir + "/ravo36k@site.service";
  ASSERT_EQ(
      std::system(("cp '" RAVO_SOURCE_DIR "/packaging/ravo36k@.service' '" + unit + "'").c_str()),
      0);
  const std::string out = dir + "/security.out";
  const int rc = std::system(("cd '" + dir +
                              "' && systemd-analyze security --offline=yes --no-pager "
                              "ravo36k@site.service >security.out 2>&1")
                                 .c_str());
  std::ifstream in(out);
  std::stringstream said;
  said << in.rdbuf();
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_EQ(rc, 0) << said.str();
  const std::string mark = "Overall exposure level for ravo36k@site.service: ";
  const std::size_t at = said.str().find(mark);
  ASSERT_NE(at, npos) << said.str();
  const double score = std::strtod(said.str().c_str() + at + mark.size(), nullptr);
  EXPECT_LE(score, 2.0) << said.str();
}

}  // namespace
