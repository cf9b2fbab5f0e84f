// The simulator behind a pseudo-terminal, reached through the slave side as
// a serial port would be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/pacing.h"
#include "sim/pty_server.h"
#include "tests/sim/sim_helpers.h"

using namespace simtest;

namespace {

const char* const SYSTEM = R"({"address": %d, "ac": {"inputs": [{"a": 220}, {"a": 230}]},
    "rectifiers": {"rc_value": 53.5, "modules": [{"value": 1}, {"value": 2}]}, %s})";

std::string system_json(int address, const std::string& faults = R"("faults": [])") {
  char buf[512];
  std::snprintf(buf, sizeof buf, SYSTEM, address, faults.c_str());
  return buf;
}

class Port {
 public:
  explicit Port(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios tio{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }

  void send(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `frames` EOIs arrived, or nothing came for two seconds.
  std::string receive(int frames = 1) {
    std::string got;
    while (frames > 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      char buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) frames -= buf[i] == '\r';
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
};

sim::PtyOptions unpaced() {
  sim::PtyOptions o;
  o.pacing = false;
  return o;
}

}  // namespace

TEST(SimPty, CharacterTime) {
  EXPECT_EQ(sim::char_time(9600).count(), 1041666);
  EXPECT_EQ(sim::char_time(19200, 11).count(), 572916);
}

// The line's pace on a made-up clock, 1 ms a character: a command holds the
// line for its characters, so its answer starts only once it has arrived,
// and a second command waits behind an answer still on the line.
TEST(SimPty, CommandsAndAnswersShareTheLinesTime) {
  using ms = std::chrono::milliseconds;
  const sim::LinePace::Clock::time_point t0{};
  sim::LinePace pace(ms(1), t0);
  const auto arrived = pace.command(t0 + ms(5), 18);
  EXPECT_EQ(arrived, t0 + ms(23));
  const auto start = pace.answer_start(arrived, ms(0));
  EXPECT_EQ(start, t0 + ms(23));
  EXPECT_EQ(pace.answer_start(arrived, ms(30)), t0 + ms(53));
  const struct {
    int at_ms;
    std::size_t due;
  } due[] = {{22, 0}, {23, 1}, {24, 2}, {33, 11}, {500, 40}};
  for (const auto& d : due) EXPECT_EQ(pace.due(start, t0 + ms(d.at_ms), 40), d.due) << d.at_ms;
  pace.answered(start, 40, t0 + ms(63));
  // Handed over while the answer was still going out: it waits for the line.
  EXPECT_EQ(pace.command(t0 + ms(40), 10), t0 + ms(73));

  sim::LinePace unpaced(ms(0), t0);
  EXPECT_EQ(unpaced.command(t0 + ms(5), 18), t0 + ms(5));
  EXPECT_EQ(unpaced.due(t0 + ms(5), t0 + ms(5), 40), 40U);
}

TEST(SimPty, AnswersLikeTheSimulatorItServes) {
  sim::Simulator reference = simulator(system_json(1));
  sim::PtyServer server(simulator(system_json(1)), unpaced());
  server.start();
  Port port(server.slave_path());
  ASSERT_TRUE(port.is_open());
  for (const std::string& cmd : {command(0x40, 0x41, "01"), command(0x41, 0x41)}) {
    port.send(cmd);
    EXPECT_EQ(port.receive(), joined(reference.feed(cmd)));
  }
  server.inspect([](const std::vector<sim::Simulator>& sims) {
    EXPECT_EQ(sims[0].cycle(), 1U);
    EXPECT_EQ(sims[0].stats().commands, 2U);
  });
}

// Paced, delayed and split, the answer still arrives whole.
TEST(SimPty, PacedDelayedSplitAnswer) {
  const std::string faults =
      R"("faults": [{"fault": "delay", "ms": 30}, {"fault": "split", "parts": 3, "gap_ms": 5}])";
  sim::Simulator reference = simulator(system_json(1));
  sim::PtyServer server(simulator(system_json(1, faults)));
  server.start();
  Port port(server.slave_path());
  port.send(command(0x41, 0x41));
  EXPECT_EQ(port.receive(), joined(reference.feed(command(0x41, 0x41))));
}

TEST(SimPty, TwoSystemsShareTheLine) {
  std::vector<sim::Simulator> sims;
  sims.push_back(simulator(system_json(1)));
  sims.push_back(simulator(system_json(2)));
  sim::PtyServer server(std::move(sims), unpaced());
  server.start();
  Port port(server.slave_path());
  for (uint8_t adr : {2, 1, 2}) {
    port.send(command(0x41, 0x41, "", adr));
    const std::vector<Answer> a = answers_in(port.receive());
    ASSERT_EQ(a.size(), 1U);
    EXPECT_EQ(a[0].adr, adr);
  }
  server.inspect([](const std::vector<sim::Simulator>& s) {
    EXPECT_EQ(s[0].stats().commands, 1U);
    EXPECT_EQ(s[1].stats().commands, 2U);
  });
}

// A client may go and come back; the line stays up between them.
TEST(SimPty, ClientReopensThePort) {
  sim::PtyServer server(simulator(system_json(1)), unpaced());
  server.start();
  for (int round = 0; round < 2; ++round) {
    Port port(server.slave_path());
    port.send(command(0x41, 0x41));
    EXPECT_EQ(answers_in(port.receive()).size(), 1U) << "round " << round;
  }
}

// Stopping does not wait for an answer still held back.
TEST(SimPty, StopsWithAnAnswerPending) {
  sim::PtyServer server(
      simulator(system_json(1, R"("faults": [{"fault": "delay", "ms": 600000}])")), unpaced());
  server.start();
  Port port(server.slave_path());
  ASSERT_TRUE(port.is_open());
  port.send(command(0x41, 0x41));
  // The simulator tells no one when a command arrives: its count is watched
  // until it moves, within a deadline.
  uint64_t commands = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (commands == 0 && std::chrono::steady_clock::now() < deadline) {
    server.inspect([&commands](const auto& s) { commands = s[0].stats().commands; });
    if (commands == 0) std::this_thread::yield();
  }
  ASSERT_EQ(commands, 1U) << "the command never reached the simulator";
  server.stop();  // returns, though the answer is due only in ten minutes
  server.stop();  // and a second stop is harmless
  EXPECT_TRUE(answers_in(port.receive()).empty()) << "the held-back answer was sent on stopping";
}
