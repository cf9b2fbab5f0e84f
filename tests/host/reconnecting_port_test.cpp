#include "host/reconnecting_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/pty_pair.h"

namespace {

using namespace std::chrono_literals;

// A port that is never there: counts the tries and when they came.
struct MissingPort {
  VirtualClock clock;
  std::vector<long long> tries_at_ms;
  ReconnectingPort port{
      "/dev/ttyGONE",
      [this]() -> std::unique_ptr<LinePort> {
        tries_at_ms.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
                .count());
        throw SerialError("port /dev/ttyGONE: no such port");
      },
      clock};
};

TEST(ReconnectingPort, RetriesAfterOneSecondDoublingToThirtySeconds) {
  MissingPort m;
  EXPECT_FALSE(m.port.open());
  EXPECT_EQ(m.port.last_error(), "port /dev/ttyGONE: no such port");
  for (int ms = 0; ms < 130000; ms += 100) {
    m.port.reopen_if_due();
    m.clock.advance(100ms);
  }
  EXPECT_EQ(m.tries_at_ms,
            (std::vector<long long>{0, 1000, 3000, 7000, 15000, 31000, 61000, 91000, 121000}));
  EXPECT_EQ(m.port.failed_tries(), 9u);
}

TEST(ReconnectingPort, ClosedPortDropsWritesAndReadsNothing) {
  MissingPort m;
  m.port.open();
  const unsigned char cmd[] = {'~', '\r'};
  m.port.write_all(cmd, sizeof cmd);
  unsigned char buf[8];
  EXPECT_EQ(m.port.read_some(buf, sizeof buf), 0u);
  EXPECT_FALSE(m.port.wait_readable(1));
}

// The far end hangs up: the failure closes the port instead of reaching the
// caller, and the port opens again through its symbolic link once a new far
// end is behind it, as /dev/serial/by-id/... after an adapter comes back.
TEST(ReconnectingPort, HangUpClosesThePortAndTheLinkOpensItAgain) {
  const std::string link = testing::TempDir() + "ravo36k_port_" + std::to_string(getpid());
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->ok());
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(first->slave_path.c_str(), link.c_str()), 0);
  VirtualClock clock;
  ReconnectingPort port(link, SerialSettings{}, clock);
  ASSERT_TRUE(port.open());

  first->close_master();
  EXPECT_FALSE(port.wait_readable(100));
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(port.last_error(), "port " + link + ": hung up: the other end closed the line");
  ::unlink(link.c_str());
  clock.advance(1s);
  EXPECT_FALSE(port.reopen_if_due());  // nothing behind the link yet
  EXPECT_EQ(port.last_error(), "port " + link + ": no such port");

  PtyPair second;
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(::symlink(second.slave_path.c_str(), link.c_str()), 0);
  clock.advance(1s);
  EXPECT_FALSE(port.reopen_if_due());  // the next try is 2 s after the last
  clock.advance(1s);
  ASSERT_TRUE(port.reopen_if_due());
  const unsigned char cmd[] = {'~', '2', '0', '\r'};
  port.write_all(cmd, sizeof cmd);
  char got[8] = {};
  for (int i = 0; i < 50 && ::read(second.master, got, sizeof got) <= 0; ++i) ::usleep(10000);
  EXPECT_EQ(std::string(got, 4), "~20\r");
  ::unlink(link.c_str());
}

}  // namespace
