/*
 * Opens both ends of a pseudo-terminal and closes them again. A step of open_pty_pair() that fails
 * throws through fail(), which reads errno, and the catch block closes what is already open before
 * the error goes on. Closing also works on a half-opened pair, since a descriptor of -1 is
 * skipped.
 */
#include "sim/pty_pair.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("pseudo-terminal: " + what + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Forgetting the number makes a second close harmless: by then the system may have given it to
  // another file.
  fd = -1;
}

}  // namespace

PtyPair open_pty_pair() {
  PtyPair p;
  try {
    p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0) fail("posix_openpt");
    if (::grantpt(p.master) != 0) fail("grantpt");
    if (::unlockpt(p.master) != 0) fail("unlockpt");
    char name[128];
    if (::ptsname_r(p.master, name, sizeof name) != 0) fail("ptsname");
    p.slave_path = name;
    p.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slave < 0) fail("open " + p.slave_path);
    termios tio{};
    if (::tcgetattr(p.slave, &tio) != 0) fail("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B9600);
    if (::tcsetattr(p.slave, TCSANOW, &tio) != 0) fail("tcsetattr");
    if (::fcntl(p.master, F_SETFL, ::fcntl(p.master, F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
  } catch (...) {
    close_pty_pair(p);
    throw;
  }
  return p;
}

void close_pty_pair(PtyPair& pty) {
  close_fd(pty.slave);
  close_fd(pty.master);
}

}  // namespace sim
