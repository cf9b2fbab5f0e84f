#include "host/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/port_holders.h"

namespace {

struct BaudCode {
  int baud;
  speed_t code;
};

constexpr BaudCode BAUDS[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                              {9600, B9600},   {19200, B19200},   {38400, B38400},
                              {57600, B57600}, {115200, B115200}, {230400, B230400}};

bool baud_code(int baud, speed_t& code) {
  for (const auto& b : BAUDS) {
    if (b.baud == baud) {
      code = b.code;
      return true;
    }
  }
  return false;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

LinePort::~LinePort() = default;

bool LinePort::wait_readable_for(std::chrono::nanoseconds timeout) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  const long long most = 24LL * 3600 * 1000;  // what an int of milliseconds holds, with room
  return wait_readable(ms < 0 ? 0 : static_cast<int>(ms < most ? ms : most));
}

unsigned LinePort::wait_events(std::chrono::nanoseconds timeout, int) {
  return wait_readable_for(timeout) ? LINE_READY : 0;
}

void LinePort::set_wake_count(std::size_t) {}

std::chrono::nanoseconds LinePort::char_time() const { return std::chrono::nanoseconds(0); }

bool parse_parity(const std::string& text, SerialSettings::Parity& out) {
  if (text == "none") {
    out = SerialSettings::Parity::none;
  } else if (text == "odd") {
    out = SerialSettings::Parity::odd;
  } else if (text == "even") {
    out = SerialSettings::Parity::even;
  } else {
    return false;
  }
  return true;
}

bool supported_baud(int baud) {
  speed_t code;
  return baud_code(baud, code);
}

std::string SerialPort::busy_text(bool locked) const {
  // A holder is named only when one can be seen; the lock of a process
  // that has died is gone with it. A lock names its owner exactly; an
  // exclusive open only who has the port open.
  const std::string holders = holders_text(locked ? lock_holders(path_) : port_holders(path_));
  const std::string how = locked ? "locked by" : "opened exclusively by";
  return "busy: " + how + " " + (holders.empty() ? "another program" : holders);
}

void SerialPort::fail(const std::string& what) const {
  throw SerialError("port " + path_ + ": " + what);
}

SerialPort::SerialPort(const std::string& path, const SerialSettings& settings)
    : path_(path), settings_(settings) {
  speed_t speed;
  if (!baud_code(settings.baud, speed)) fail("unsupported speed " + std::to_string(settings.baud));

  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    if (err == ENOENT) fail("no such port");
    if (err == EBUSY) fail(busy_text(false));
    fail("cannot open: " + errno_text(err));
  }
  try {
    if (!::isatty(fd_)) fail("not a serial port (not a tty)");
    // The lock keeps out every other program that asks (another instance
    // of this one, picocom, ...), root or not. It belongs to this open
    // descriptor, so the kernel drops it when the process dies however it
    // dies; TIOCEXCL would outlive a killed process for as long as the
    // other end of the line stays open.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) fail(busy_text(true));
      fail("cannot lock: " + errno_text(errno));
    }

    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) fail("cannot read line settings: " + errno_text(errno));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (settings.parity != SerialSettings::Parity::none) {
      tio.c_cflag |= PARENB;
      if (settings.parity == SerialSettings::Parity::odd) tio.c_cflag |= PARODD;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &tio) != 0)
      fail("cannot apply line settings: " + errno_text(errno));
    if (!wake_.load(fd_)) fail("cannot read line settings: " + errno_text(errno));
    // Whatever sat in the buffers belongs to an earlier conversation.
    ::tcflush(fd_, TCIOFLUSH);
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

void SerialPort::write_all(const unsigned char* bytes, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd_, bytes, len);
    if (n > 0) {
      bytes += n;
      len -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) < 0 && errno != EINTR) fail("write failed: " + errno_text(errno));
      continue;
    }
    fail("write failed: " + errno_text(n < 0 ? errno : EIO));
  }
}

std::size_t SerialPort::read_some(unsigned char* buf, std::size_t cap) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, cap);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    fail("read failed: " + errno_text(errno));
  }
}

bool SerialPort::wait_readable(int timeout_ms) {
  // A negative time-out waits without end, as poll(2)'s does.
  return wait_readable_for(timeout_ms < 0 ? std::chrono::nanoseconds::max()
                                          : std::chrono::milliseconds(timeout_ms));
}

void SerialPort::set_wake_count(std::size_t count) {
  count = count < 1 ? 1 : count > 255 ? 255 : count;
  if (count == wake_count_) return;
  // A line that refuses (the far end gone: EIO) is reported by the wait or
  // read that follows, as a hang-up where it is one; the count is tried again.
  if (!wake_.set(fd_, static_cast<unsigned char>(count))) {
    wake_count_ = 0;
    return;
  }
  wake_count_ = count;
}

std::chrono::nanoseconds SerialPort::char_time() const {
  const long long bits = settings_.parity == SerialSettings::Parity::none ? 10 : 11;
  return std::chrono::nanoseconds(1000000000LL * bits / settings_.baud);
}

bool SerialPort::wait_readable_for(std::chrono::nanoseconds timeout) {
  return (wait_events(timeout, -1) & LINE_READY) != 0;
}

unsigned SerialPort::wait_events(std::chrono::nanoseconds timeout, int wake_fd) {
  if (timeout.count() < 0) timeout = std::chrono::nanoseconds(0);
  const timespec ts{static_cast<time_t>(timeout.count() / 1000000000),
                    static_cast<long>(timeout.count() % 1000000000)};
  pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const bool forever = timeout == std::chrono::nanoseconds::max();
  const int r = ::ppoll(p, wake_fd < 0 ? 1 : 2, forever ? nullptr : &ts, nullptr);
  if (r < 0) {
    if (errno == EINTR) return 0;
    fail("wait failed: " + errno_text(errno));
  }
  if (r == 0) return 0;
  const unsigned woken = wake_fd >= 0 && (p[1].revents & POLLIN) != 0 ? WAKE_READY : 0;
  if ((p[0].revents & POLLHUP) != 0) {
    int pending = 0;  // what arrived before the hang-up is still read
    if (::ioctl(fd_, FIONREAD, &pending) == 0 && pending > 0) return woken | LINE_READY;
    fail("hung up: the other end closed the line");
  }
  if ((p[0].revents & POLLIN) != 0) return woken | LINE_READY;
  if ((p[0].revents & (POLLERR | POLLNVAL)) != 0) fail("line error");
  return woken;
}
