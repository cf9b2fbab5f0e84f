#include "web/header_deadline.h"

#include <sys/socket.h>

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
  std::lock_guard<std::mutex> lock(mutex_);
  pending_[connection] = {fd, clock::now() + limit_};
}

void HeaderDeadline::head_complete(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(connection);
}

void HeaderDeadline::closed(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(connection);
}

// Wakes at the earliest deadline (or every second with none pending). The
// socket is shut down under the lock: the server reports a connection closed
// (taking the lock) before it closes its socket, so the descriptor is still
// this connection's.
void HeaderDeadline::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const auto now = clock::now();
    auto next = now + std::chrono::seconds(1);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.due <= now) {
        shutdown(it->second.fd, SHUT_RDWR);
        it = pending_.erase(it);
      } else {
        if (it->second.due < next) next = it->second.due;
        ++it;
      }
    }
    wake_.wait_until(lock, next);
  }
}
