#include "host/tty_wake.h"

// The kernel's termios, not the C library's, which differs on some machines
// and is what tcsetattr translates from.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

static_assert(sizeof(struct termios) <= 64, "room for the kernel's termios");

bool TtyWakeCount::load(int fd) {
  struct termios t {};
  if (::ioctl(fd, TCGETS, &t) != 0) return false;
  std::memcpy(settings_, &t, sizeof t);
  return true;
}

bool TtyWakeCount::set(int fd, unsigned char count) {
  struct termios t {};
  std::memcpy(&t, settings_, sizeof t);
  t.c_cc[VMIN] = count;
  t.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS, &t) != 0) return false;
  std::memcpy(settings_, &t, sizeof t);
  return true;
}
