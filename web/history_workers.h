// A few threads of their own for the history answers, so that a long read
// of the store never holds one of the HTTP server's threads: those keep
// answering /metrics, /api/state and the page while a worker makes the
// answer. There are as many jobs at once as workers: one more is refused,
// and the caller tells its client to come back.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class HistoryWorkers {
 public:
  explicit HistoryWorkers(unsigned workers);
  ~HistoryWorkers();  // stop()
  HistoryWorkers(const HistoryWorkers&) = delete;
  HistoryWorkers& operator=(const HistoryWorkers&) = delete;

  // Hands `job` to a worker. `accepted` runs first, on the caller's thread
  // and before any worker can start the job (so that the job can undo it);
  // false, and neither runs, when every worker is taken or the pool stops.
  // Whatever `job` throws stays on its worker.
  bool run(std::function<void()> job, const std::function<void()>& accepted);

  // Refuses new jobs, lets the jobs already handed over finish and ends the
  // threads.
  void stop();

 private:
  void work();
  const unsigned size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  unsigned taken_ = 0;  // jobs handed over and not yet finished
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
