#include "web/history_workers.h"

HistoryWorkers::HistoryWorkers(unsigned workers) : size_(workers) {
  for (unsigned i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
}

HistoryWorkers::~HistoryWorkers() { stop(); }

bool HistoryWorkers::run(std::function<void()> job, const std::function<void()>& accepted) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || taken_ >= size_) return false;
    accepted();
    jobs_.push_back(std::move(job));
    ++taken_;
  }
  wake_.notify_one();
  return true;
}

void HistoryWorkers::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void HistoryWorkers::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing handed over is left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job answers its own failures; nothing it lets through may end the thread.
    }
    job = nullptr;  // what it holds goes before the slot is given back
    lock.lock();
    --taken_;
  }
}
