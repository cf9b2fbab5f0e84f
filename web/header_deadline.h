// A deadline for a connection's request head: a client that has not sent
// its whole request line and headers this long after connecting is cut off
// (its socket shut down, so the server's own loop closes it), however
// slowly it keeps trickling bytes. An idle timeout alone would let a client
// that sends a byte now and then hold its connection for ever.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class HeaderDeadline {
 public:
  explicit HeaderDeadline(std::chrono::milliseconds limit);
  ~HeaderDeadline();
  HeaderDeadline(const HeaderDeadline&) = delete;
  HeaderDeadline& operator=(const HeaderDeadline&) = delete;

  // Called by the server's threads: a connection accepted on socket `fd`,
  // its request head complete, the connection closed (before its socket is).
  void opened(const void* connection, int fd);
  void head_complete(const void* connection);
  void closed(const void* connection);

 private:
  void watch();
  using clock = std::chrono::steady_clock;
  struct Pending {
    int fd;
    clock::time_point due;
    sockaddr_storage peer;  // to make sure `fd` is still this connection's
    socklen_t peer_size;
  };
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<const void*, Pending> pending_;
  std::thread watcher_;
};
