// A ravo36k_419 that notes, on the host's steady clock, when answer bytes
// reach its frame layer, when it writes a command, and when it completes a
// cycle. What it notes goes to a Probe shared by the devices of one line.
#pragma once

#include <time.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/driver_lines.h"
#include "device/ravo36k_419.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time of the calling thread, in microseconds: beside a wall time it
// tells the host's own work from time the thread spent waiting or preempted.
inline double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct CycleTiming {
  double wall_ms = 0;  // first command written → completion
  std::size_t chars_sent = 0, chars_received = 0;
};

struct GapTiming {
  double gap_ms = 0;    // completion → the next cycle's first command
  double guard_ms = 0;  // completion → the moment the 2-second guard lets a cycle start
};

// CLOCK_REALTIME or CLOCK_REALTIME_COARSE, in nanoseconds since the epoch.
inline long long wall_ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Notes when the coarse clock (what time() and so the driver's start guard
// read) turns each second: a thread that looks every 100 µs from just before
// each whole second until the coarse clock has turned. The moment it turns is
// not the tick its value names: the kernel publishes a tick's time a few
// milliseconds later.
class CoarseTurnWatch {
 public:
  CoarseTurnWatch() : thread_([this] { run(); }) {}
  ~CoarseTurnWatch() {
    stop_ = true;
    thread_.join();
  }
  // Nanoseconds since the epoch when the coarse clock first read `second`; 0 if not seen.
  long long turned(long long second) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = turns_.find(second);
    return it == turns_.end() ? 0 : it->second;
  }

 private:
  void run() {
    while (!stop_) {
      const long long now = wall_ns(CLOCK_REALTIME);
      const long long next = (now / 1000000000LL + 1) * 1000000000LL;
      sleep_ns(next - 1000000LL - now);  // until 1 ms before the next whole second
      const long long second = next / 1000000000LL;
      while (!stop_ && wall_ns(CLOCK_REALTIME_COARSE) / 1000000000LL < second) sleep_ns(100000);
      std::lock_guard<std::mutex> lock(mutex_);
      turns_[second] = wall_ns(CLOCK_REALTIME);
    }
  }
  static void sleep_ns(long long ns) {
    if (ns <= 0) return;
    const timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    nanosleep(&ts, nullptr);
  }
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<long long, long long> turns_;
  std::thread thread_;
};

// A cycle's first command, for the guard's delay: when it went out and the
// second of time() that opened the guard for it.
struct GuardStart {
  long long sent_ns = 0;
  long long open_second = 0;
};

inline std::vector<double> guard_delays_ms(const std::vector<GuardStart>& starts,
                                           const CoarseTurnWatch& watch) {
  std::vector<double> out;
  for (const GuardStart& s : starts) {
    const long long turned = watch.turned(s.open_second);
    if (turned != 0) out.push_back(static_cast<double>(s.sent_ns - turned) / 1e6);
  }
  return out;
}

class Probe {
 public:
  std::vector<double> turnaround_us;      // an answer's last byte in → the command it led to out
  std::vector<double> turnaround_cpu_us;  // the host thread's CPU time within each of them
  std::vector<CycleTiming> cycles;        // completed cycles, first ones included
  std::vector<GapTiming> gaps;            // between the completion and the next start of one device
  std::vector<GuardStart> guard_starts;   // cycle starts after a completion
  std::vector<Clock::time_point> completions;  // every device's, in order
};

class TimedDevice : public ravo36k_419 {
 public:
  explicit TimedDevice(Probe& probe) : probe_(probe) { set_diagnostics(driver_lines()); }

  bool RefreshStatus() override {
    starting_ = true;
    const bool sent = ravo36k_419::RefreshStatus();
    starting_ = false;
    return sent;
  }

  int process(unsigned char* bytes, unsigned int len) override {
    const Clock::time_point in = Clock::now();
    if (len > 0 && std::memchr(bytes, '\r', len) != nullptr) {
      answer_end_ = in;
      answer_end_cpu_us_ = thread_cpu_us();
    }
    received_ += len;
    in_process_ = true;
    const int r = ravo36k_419::process(bytes, len);
    in_process_ = false;
    return r;
  }

  int SendData(const unsigned char* bytes, unsigned int len) override {
    const Clock::time_point before = Clock::now();
    const int r = ravo36k_419::SendData(bytes, len);
    const Clock::time_point out = Clock::now();
    if (starting_) {
      if (completed_ != Clock::time_point{}) {
        probe_.gaps.push_back({ms_between(completed_, before), guard_ms_});
        probe_.guard_starts.push_back({wall_ns(CLOCK_REALTIME), open_second_});
      }
      cycle_start_ = before;
      sent_ = received_ = 0;
    } else if (in_process_) {
      probe_.turnaround_us.push_back(ms_between(answer_end_, out) * 1000.0);
      probe_.turnaround_cpu_us.push_back(thread_cpu_us() - answer_end_cpu_us_);
    }
    sent_ += len;
    return r;
  }

  void RoundDone() override {
    ravo36k_419::RoundDone();
    completed_ = Clock::now();
    probe_.completions.push_back(completed_);
    open_second_ = static_cast<long long>(std::time(nullptr)) + 2;
    // The guard lets a cycle start once the local time, in whole seconds,
    // is 2 seconds past the completion's whole second.
    const auto now = boost::posix_time::microsec_clock::local_time();
    guard_ms_ = static_cast<double>(
                    (last_round_time_ + boost::posix_time::seconds(2) - now).total_microseconds()) /
                1000.0;
    if (cycle_start_ != Clock::time_point{})
      probe_.cycles.push_back({ms_between(cycle_start_, completed_), sent_, received_});
  }

 private:
  Probe& probe_;
  bool starting_ = false;
  bool in_process_ = false;
  Clock::time_point answer_end_{}, cycle_start_{}, completed_{};
  double guard_ms_ = 0;
  long long open_second_ = 0;
  double answer_end_cpu_us_ = 0;
  std::size_t sent_ = 0, received_ = 0;
};

}  // namespace bench
