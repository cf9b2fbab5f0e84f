// How many received characters a wait on a raw tty gathers before it wakes
// (VMIN), changed with one system call: the C library's tcsetattr reads the
// settings back around every change, three calls where one will do.
#pragma once

#include <cstddef>

class TtyWakeCount {
 public:
  // Takes the line's present settings; false when they cannot be read.
  bool load(int fd);
  // VMIN = `count` (1 to 255), VTIME = 0; false when the tty refuses.
  bool set(int fd, unsigned char count);

 private:
  alignas(8) unsigned char settings_[64] = {};  // the kernel's own termios
};
