/*
 * Runs SerialPort over pseudo-terminals, so that opening, locking, line settings, transfer and
 * hang-up are checked without hardware. A test makes a PtyPair, stops if it is not ok, and opens
 * the slave path as the port while it plays the far end on the master descriptor. Errors are
 * compared by their whole text, so a changed wording in SerialPort fails here. One helper turns a
 * failed open into its message, the other drains the master until it falls silent.
 */
#include "host/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/host/pty_pair.h"

namespace {

// The port lives only inside the try block, so a successful open is closed again before the empty
// string is returned.
std::string open_error(const std::string& path, const SerialSettings& settings = {}) {
  try {
    SerialPort port(path, settings);
  } catch (const SerialError& e) {
    return e.what();
  }
  return "";
}

std::string read_master(int fd) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  // Silence of 200 ms ends the reading, not a byte count, so surplus bytes reach the comparison
  // too.
  while (poll(&p, 1, 200) > 0) {
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A hung-up descriptor makes poll return at once, so without this break the loop would spin.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(SerialPort, OpenFailuresNameThePortAndTheReason) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Stays open to the end of the test, which makes the third case busy. The fourth case opens the
  // same held port and still expects the speed message, so the speed has to be judged before the
  // lock.
  SerialPort first(pty.slave_path);
  const std::string file = testing::TempDir() + "serial_port_test_plain_file";
  std::ofstream(file) << "x";
  SerialSettings fast;
  fast.baud = 12345;

  struct Case {
    std::string path;
    SerialSettings settings;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/no-such-tty", {}, "port /dev/no-such-tty: no such port"},
      {file, {}, "port " + file + ": not a serial port (not a tty)"},
      {pty.slave_path, {}, "port " + pty.slave_path + ": busy: locked by another program"},
      {pty.slave_path, fast, "port " + pty.slave_path + ": unsupported speed 12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.path, c.settings), c.message) << c.path;
  std::remove(file.c_str());
}

// A lock taken by another program, with no exclusive open: every user,
// root or not, is told the port is in use.
TEST(SerialPort, PortLockedByAnotherProgramIsBusy) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const int other = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file description, so this second descriptor conflicts with
  // SerialPort's even within one process.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(open_error(pty.slave_path),
            "port " + pty.slave_path + ": busy: locked by another program");
  ::close(other);
}

TEST(SerialPort, ClosingReleasesThePort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  { SerialPort first(pty.slave_path); }
  EXPECT_EQ(open_error(pty.slave_path), "");
}

// A pseudo-terminal keeps 8 bits without parity whatever is asked, so only
// the speed and the raw mode can be seen here.
TEST(SerialPort, RawLineAtTheChosenSpeed) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialSettings s;
  s.baud = 19200;
  SerialPort port(pty.slave_path, s);
  termios tio{};
  ASSERT_EQ(tcgetattr(port.fd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(tio.c_cflag & CSTOPB);
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(tio.c_oflag & OPOST);
}

TEST(SerialPort, BytesPassUnchangedBothWays) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port(pty.slave_path);
  unsigned char buf[64];
  EXPECT_EQ(port.read_some(buf, sizeof buf), 0u);  // nothing there: no blocking
  EXPECT_FALSE(port.wait_readable(0));

  // CR, NUL, XON/XOFF and bytes with the high bit set must not be translated.
  const std::string out = std::string("~2001\r\n\x00\x11\x13\xff", 11);
  // The length 11 is passed along because the text holds a NUL at its eighth byte.
  port.write_all(reinterpret_cast<const unsigned char*>(out.data()), out.size());
  EXPECT_EQ(read_master(pty.master), out);

  ASSERT_EQ(::write(pty.master, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  ASSERT_TRUE(port.wait_readable(1000));
  std::string in;
  // The bytes may come in several pieces, so reading goes on until the line is quiet for 100 ms.
  while (port.wait_readable(100)) {
    const std::size_t n = port.read_some(buf, sizeof buf);
    in.append(reinterpret_cast<const char*>(buf), n);
  }
  EXPECT_EQ(in, out);
}

TEST(SerialPort, HangUpOfTheFarEndIsAnError) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port(pty.slave_path);
  pty.close_master();
  try {
    port.wait_readable(100);
    FAIL() << "no error after the hang-up";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()),
              "port " + pty.slave_path + ": hung up: the other end closed the line");
  }
}

}  // namespace
