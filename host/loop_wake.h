// A wake-up for a loop that sleeps in poll(2): any thread (or a signal
// handler) calls notify(), and the loop's wait on fd() returns. It is an
// eventfd, so any number of notifications before the loop looks cost one
// wake-up and nothing can be lost between the look and the sleep.
#pragma once

#include "host/sitehost_api.h"

class SITEHOST_API LoopWake {
 public:
  LoopWake();  // throws std::system_error when the kernel refuses an eventfd
  ~LoopWake();
  LoopWake(const LoopWake&) = delete;
  LoopWake& operator=(const LoopWake&) = delete;

  // Thread-safe and async-signal-safe.
  void notify() const;
  // Readable while a notification is pending.
  int fd() const { return fd_; }
  // Takes the pending notifications; true when there were any.
  bool drain() const;

 private:
  int fd_;
};
