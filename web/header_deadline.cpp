#include "web/header_deadline.h"

#include <sys/socket.h>

#include <cstring>

HeaderDeadline::HeaderDeadline(std::chrono::milliseconds limit)
    : limit_(limit), watcher_([this] { watch(); }) {}

HeaderDeadline::~HeaderDeadline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
}

void HeaderDeadline::opened(const void* connection, int fd) {
  Pending p{fd, clock::now() + limit_, {}, sizeof(sockaddr_storage)};
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&p.peer), &p.peer_size) != 0) return;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = pending_.empty();
    pending_[connection] = p;
  }
  // Every deadline is as long: only a first one is earlier than the watcher's.
  if (first) wake_.notify_all();
}

void HeaderDeadline::head_complete(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(connection);
}

void HeaderDeadline::closed(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(connection);
}

// Wakes at the earliest deadline, and sleeps while none is pending. The
// socket is shut down under the lock: the server reports a connection closed
// (taking the lock) before it closes its socket, so the descriptor is still
// this connection's; its peer is compared all the same, so that a number
// reused by another connection is never cut.
void HeaderDeadline::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const auto now = clock::now();
    auto next = clock::time_point::max();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.due <= now) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const Pending& p = it->second;
        if (getpeername(p.fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            size == p.peer_size && std::memcmp(&peer, &p.peer, size) == 0)
          shutdown(p.fd, SHUT_RDWR);
        it = pending_.erase(it);
      } else {
        if (it->second.due < next) next = it->second.due;
        ++it;
      }
    }
    if (next == clock::time_point::max())
      wake_.wait(lock);
    else
      wake_.wait_until(lock, next);
  }
}
