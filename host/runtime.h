// The loop a host runs around its serial devices: several device objects
// (different addresses) share one port, one command on the line at a time.
// It offers the line with RefreshStatus(), routes every received byte to the
// device whose command is on the line, applies the answer time-outs, and
// hands each completed cycle (record, alarm starts and ends, counters), every
// record a device saves and every byte on the line to its listeners.
//
// It sleeps until the next event: bytes on the line (read in runs), a
// time-out, a timer, work posted from another thread, a signal. Control
// commands are jobs: submitted, sent when the line is free, answered on the
// loop's thread.
#pragma once

#include <json/value.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/alarm_report.h"
#include "host/clock.h"
#include "host/line_counters.h"
#include "host/line_port.h"
#include "host/loop_wake.h"
#include "host/qmt_spdevice.h"
#include "host/serial_port.h"
#include "host/sitehost_api.h"

struct SITEHOST_API CycleReport {
  std::size_t device = 0;  // index in the order the devices were added
  QMTSPDevice* object = nullptr;
  uint64_t cycle = 0;  // 1 for the device's first completed cycle; 0 for a restore
  int data_id = 0;
  std::vector<unsigned char> record;  // as published
  std::vector<AlarmEvent> events;     // starts and ends since the previous report
  std::vector<bool> link_changes;     // link down (false) / up (true) since then
  LineCounters counters;              // after the cycle
  uint64_t chars_sent = 0;            // characters on the line since the previous report
  uint64_t chars_received = 0;
};

class SITEHOST_API RuntimeListener {
 public:
  virtual ~RuntimeListener();
  virtual void cycle_completed(const CycleReport& report) = 0;
  virtual void link_changed(std::size_t device, bool up);
  // A record the device saved to its history (SaveDeviceHistory) in a cycle,
  // with the data id of its last publication.
  virtual void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                             unsigned len);
  // What the device published while it took a saved record (Runtime::restore).
  virtual void restored(const CycleReport& report);
  // Bytes written for a device, or read while its command was (last) on the line.
  virtual void line_bytes(std::size_t device, bool sent, const unsigned char* bytes,
                          std::size_t len);
  // After every turn of the loop, for what watches the time between events.
  virtual void turn_done();
};

struct SITEHOST_API RunLimits {
  RunLimits(uint64_t cycles_bound = 0,
            std::chrono::milliseconds duration_bound = std::chrono::milliseconds(0))
      : cycles(cycles_bound), duration(duration_bound) {}
  uint64_t cycles = 0;                    // per device; 0: no bound
  std::chrono::milliseconds duration{0};  // 0: no bound
  // Checked before every turn; the run ends (done) once it holds.
  std::function<bool()> until;
  // False: the line is not offered, so no cycle starts; submitted commands
  // still go out.
  bool offer = true;
};

enum class RunEnd { cycles_done, duration, stopped, done };

// A control command for one device: what DeviceIoControl is handed.
struct SITEHOST_API ControlJob {
  int code = 0;
  std::vector<unsigned char> bytes;
};

struct SITEHOST_API ControlResult {
  enum class Status {
    answered,   // the device took an answer (its RTN is in the counters)
    no_answer,  // the device stopped waiting: time-out, port lost
    refused,    // DeviceIoControl refused the request: nothing was sent
    not_sent,   // DeviceIoControl took it but wrote nothing
  };
  Status status = Status::no_answer;
  LineCounters before;  // the device's counters before the command
  LineCounters after;   // and once it was answered or given up
  // From the write to the answer or the giving up.
  std::chrono::nanoseconds took{0};
};

using ControlDone = std::function<void(const ControlResult&)>;
using TimerId = uint64_t;

class SITEHOST_API Runtime {
 public:
  // `wall` is the clock the drivers' start guards read: an idle line is
  // offered again when it turns to a new second.
  Runtime(LinePort& port, RuntimeListener& listener,
          const SteadyClock& clock = SystemSteadyClock::instance(),
          const WallClock& wall = SystemWallClock::instance());
  // With no listener yet: subscribe() them.
  explicit Runtime(LinePort& port, const SteadyClock& clock = SystemSteadyClock::instance(),
                   const WallClock& wall = SystemWallClock::instance());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Every listener gets every event, in the order they subscribed. On the
  // loop's thread; a listener stays subscribed until unsubscribed.
  void subscribe(RuntimeListener& listener);
  void unsubscribe(RuntimeListener& listener);

  // Takes the device and initialises it with its configuration; returns its index.
  std::size_t add(std::unique_ptr<QMTSPDevice> device, unsigned data_id, const Json::Value& config);
  std::size_t size() const { return slots_.size(); }
  QMTSPDevice& device(std::size_t i) const;
  uint64_t completed(std::size_t i) const;

  // Hands a saved record to device i (LoadFromCache) and reports what it
  // publishes as restored, not as a cycle. What the device saves meanwhile is
  // dropped: it is the record just handed in, with a new time stamp.
  // Returns LoadFromCache's result.
  int restore(std::size_t i, const unsigned char* record, unsigned len);

  // Loops until every device has completed `limits.cycles` cycles, the
  // duration has passed, `limits.until` holds, or `*stop` becomes non-zero
  // (from a signal handler, which should also notify wake()).
  RunEnd run(const RunLimits& limits, const volatile std::sig_atomic_t* stop = nullptr);
  // One turn: posted work and due timers run, time-outs applied, a waiting
  // command or the line offered, bytes waited for (at most `wait_ms`, and no
  // longer than the next time-out, timer or posted work) and routed,
  // completed cycles delivered.
  void step(int wait_ms);
  // The same turn without offering the line: no cycle starts, submitted
  // commands still go out.
  void step_without_polling(int wait_ms);
  // No device has a command on the line.
  bool line_idle() const { return !line_busy(); }

  // Queues a control command for device `device`: DeviceIoControl is called
  // once no command is on the line (before the line is offered for a cycle),
  // so its time-out counts from its write; `on_done` follows on the loop's
  // thread with the result. Commands go out in the order submitted. Any
  // thread; a command still queued when the runtime is destroyed is dropped
  // without a call.
  void submit(std::size_t device, ControlJob job, ControlDone on_done);
  // Commands submitted and not done (queued or on the line). Any thread.
  std::size_t jobs_waiting() const;

  // Runs `work` on the loop's thread at its next turn, waking the loop.
  // Any thread.
  void post(std::function<void()> work);
  // What wakes the loop: a signal handler may notify() it.
  const LoopWake& wake() const { return wake_; }

  // Timers of the loop, run on its thread between reads. `every` runs
  // `work` each `period` (the first after one period) and may run it up to
  // `slack` early when the loop is awake anyway, so timers share wake-ups.
  // Loop's thread only.
  TimerId every(std::chrono::nanoseconds period, std::function<void()> work,
                std::chrono::nanoseconds slack = std::chrono::nanoseconds(0));
  TimerId after(std::chrono::nanoseconds delay, std::function<void()> work);
  void cancel(TimerId id);

 private:
  class Slot;
  friend class Slot;
  struct Job {
    std::size_t device = 0;
    ControlJob job;
    ControlDone on_done;
  };
  struct InFlight {
    Slot* slot = nullptr;
    ControlResult result;
    SteadyClock::time_point written{};
    ControlDone on_done;
  };
  struct Timer {
    TimerId id = 0;
    SteadyClock::time_point due{};
    std::chrono::nanoseconds period{0};  // 0: once
    std::chrono::nanoseconds slack{0};
    std::function<void()> work;
  };

  template <class Event>
  void emit(Event event);
  void write_from(Slot& slot, const unsigned char* bytes, unsigned len);
  bool line_busy() const;
  void release_held();
  void start_job();
  void check_job();
  void run_posted();
  void run_timers();
  SteadyClock::time_point next_timer() const;
  void offer_line();
  std::chrono::nanoseconds until_next_timeout(std::chrono::nanoseconds cap) const;
  void receive(std::chrono::nanoseconds wait);
  std::size_t read_into(Slot* target);
  void deliver();
  void turn(std::chrono::nanoseconds wait, bool offer);

  LinePort& port_;
  std::vector<RuntimeListener*> listeners_;
  const SteadyClock& clock_;
  const WallClock& wall_;
  // The awaited answer keeps the line's pace, so it is read in runs; one
  // that falls behind is read as it comes until the next command.
  bool runs_ = true;
  // The run being waited for: its length and when it should be complete.
  std::size_t run_want_ = 0;
  SteadyClock::time_point run_end_{};
  std::vector<std::shared_ptr<Slot>> slots_;
  Slot* owner_ = nullptr;  // whose command is (or was last) on the line
  std::size_t next_offer_ = 0;

  LoopWake wake_;
  bool woken_ = false;        // a wait saw the wake-up; it is taken at the next look
  mutable std::mutex mutex_;  // guards posted_, jobs_ and jobs_waiting_
  std::vector<std::function<void()>> posted_;
  std::deque<Job> jobs_;
  std::size_t jobs_waiting_ = 0;
  std::unique_ptr<InFlight> in_flight_;

  std::vector<Timer> timers_;
  TimerId next_timer_id_ = 1;
};
