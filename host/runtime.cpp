#include "host/runtime.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
constexpr std::size_t TTY_READ_CHUNK = 64;
// A wait that returns this much after its time-out was held up by the machine.
constexpr std::chrono::nanoseconds LATE_WAKE = std::chrono::milliseconds(2);
constexpr std::chrono::nanoseconds FOREVER = std::chrono::nanoseconds::max();

// How long from `now` until `at`, never negative; FOREVER for the far future.
std::chrono::nanoseconds until(SteadyClock::time_point at, SteadyClock::time_point now) {
  if (at == SteadyClock::time_point::max()) return FOREVER;
  return at > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(at - now)
                  : std::chrono::nanoseconds(0);
}
}  // namespace

RuntimeListener::~RuntimeListener() = default;
void RuntimeListener::link_changed(std::size_t, bool) {}
void RuntimeListener::history_saved(std::size_t, unsigned, const unsigned char*, unsigned) {}
void RuntimeListener::restored(const CycleReport&) {}
void RuntimeListener::line_bytes(std::size_t, bool, const unsigned char*, std::size_t) {}
void RuntimeListener::turn_done() {}

// One device on the line, and the controller it reaches the runtime through.
class Runtime::Slot : public QMTController {
 public:
  Slot(Runtime& rt, std::size_t index, std::unique_ptr<QMTSPDevice> device)
      : rt_(rt), index_(index), device_(std::move(device)) {}

  void write(QMTSPDevice&, const unsigned char* bytes, unsigned len) override {
    rt_.write_from(*this, bytes, len);
  }
  void publish(QMTVDevice&, int data_id, const unsigned char* data, unsigned len, bool) override {
    published_ = true;
    data_id_ = data_id;
    record_.assign(data, data + len);
  }
  // Saved under the data id the record was last published with.
  void save_history(QMTVDevice&, const unsigned char* data, unsigned len) override {
    if (!restoring_)
      rt_.emit([&](RuntimeListener& l) { l.history_saved(index_, data_id_, data, len); });
  }
  void alarm_event(QMTVDevice&, const AlarmEvent& event) override { events_.push_back(event); }
  void link_changed(QMTSPDevice&, bool up) override {
    link_changes_.push_back(up);
    rt_.emit([&](RuntimeListener& l) { l.link_changed(index_, up); });
  }
  const SteadyClock& clock() const override { return rt_.clock_; }

  QMTSPDevice& device() const { return *device_; }
  std::size_t index() const { return index_; }
  bool awaiting() const { return device_->awaiting_answer(); }
  // Awaiting an answer, or letting the line settle after a time-out.
  bool holds_line() const { return device_->holds_line(); }

  // The cycle completed since the last call, if any; a restore is no cycle.
  bool take_report(CycleReport& r, bool is_cycle = true) {
    if (!published_) return false;
    published_ = false;
    r.device = index_;
    r.object = device_.get();
    r.cycle = is_cycle ? ++cycles_ : 0;
    r.data_id = data_id_;
    r.record.swap(record_);
    r.events.swap(events_);
    r.link_changes.swap(link_changes_);
    r.counters = device_->counters();
    r.chars_sent = chars_sent_;
    r.chars_received = chars_received_;
    record_.clear();
    events_.clear();
    link_changes_.clear();
    chars_sent_ = chars_received_ = 0;
    return true;
  }

  uint64_t cycles_ = 0;
  uint64_t chars_sent_ = 0;
  uint64_t chars_received_ = 0;
  // A command written while another device had the line. A device has one
  // command out at a time, so a newer write means the older one was given up.
  std::vector<unsigned char> held_;
  bool restoring_ = false;

 private:
  Runtime& rt_;
  std::size_t index_;
  std::unique_ptr<QMTSPDevice> device_;
  bool published_ = false;
  int data_id_ = 0;
  std::vector<unsigned char> record_;
  std::vector<AlarmEvent> events_;
  std::vector<bool> link_changes_;
};

Runtime::Runtime(LinePort& port, RuntimeListener& listener, const SteadyClock& clock,
                 const WallClock& wall)
    : Runtime(port, clock, wall) {
  subscribe(listener);
}

Runtime::Runtime(LinePort& port, const SteadyClock& clock, const WallClock& wall)
    : port_(port), clock_(clock), wall_(wall) {}

// Devices go first: a device may still reach its controller while it is destroyed.
Runtime::~Runtime() = default;

void Runtime::subscribe(RuntimeListener& listener) {
  if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end())
    listeners_.push_back(&listener);
}

void Runtime::unsubscribe(RuntimeListener& listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

// By index: a listener may subscribe another while it is called.
template <class Event>
void Runtime::emit(Event event) {
  for (std::size_t i = 0; i < listeners_.size(); ++i) event(*listeners_[i]);
}

std::size_t Runtime::add(std::unique_ptr<QMTSPDevice> device, unsigned data_id,
                         const Json::Value& config) {
  if (!device) throw std::invalid_argument("Runtime::add: no device");
  auto slot = std::make_shared<Slot>(*this, slots_.size(), std::move(device));
  slots_.push_back(slot);
  try {
    slot->device().Init(slot, data_id, config);
  } catch (...) {
    slots_.pop_back();  // a refused configuration leaves no device on the line
    throw;
  }
  return slots_.size() - 1;
}

QMTSPDevice& Runtime::device(std::size_t i) const { return slots_.at(i)->device(); }

uint64_t Runtime::completed(std::size_t i) const { return slots_.at(i)->cycles_; }

int Runtime::restore(std::size_t i, const unsigned char* record, unsigned len) {
  Slot& slot = *slots_.at(i);
  struct Restoring {
    Slot& s;
    explicit Restoring(Slot& slot) : s(slot) { s.restoring_ = true; }
    ~Restoring() { s.restoring_ = false; }
  } restoring(slot);
  const int result = slot.device().LoadFromCache(record, static_cast<int>(len));
  CycleReport report;
  if (slot.take_report(report, false)) emit([&](RuntimeListener& l) { l.restored(report); });
  return result;
}

bool Runtime::line_busy() const { return owner_ != nullptr && owner_->holds_line(); }

void Runtime::write_from(Slot& slot, const unsigned char* bytes, unsigned len) {
  if (line_busy() && owner_ != &slot) {
    slot.held_.assign(bytes, bytes + len);
    return;
  }
  owner_ = &slot;
  runs_ = true;
  run_want_ = 0;
  slot.chars_sent_ += len;
  emit([&](RuntimeListener& l) { l.line_bytes(slot.index(), true, bytes, len); });
  port_.write_all(bytes, len);
}

// A held command goes out once the line is free, unless its device has
// given up on it (the port went away); its time-out counts from this write.
void Runtime::release_held() {
  for (auto& slot : slots_) {
    if (slot->held_.empty()) continue;
    std::vector<unsigned char> bytes;
    bytes.swap(slot->held_);
    if (!slot->awaiting()) continue;
    write_from(*slot, bytes.data(), static_cast<unsigned>(bytes.size()));
    slot->device().command_written();
    return;
  }
}

void Runtime::submit(std::size_t device, ControlJob job, ControlDone on_done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{device, std::move(job), std::move(on_done)});
    ++jobs_waiting_;
  }
  wake_.notify();
}

std::size_t Runtime::jobs_waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_waiting_;
}

// The line is free: the first queued command goes out, and its device
// holds the line until it is answered or gives up.
void Runtime::start_job() {
  while (!in_flight_ && !line_busy()) {
    Job job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto flight = std::make_unique<InFlight>();
    flight->on_done = std::move(job.on_done);
    ControlResult& r = flight->result;
    if (job.device < slots_.size()) {
      Slot& slot = *slots_[job.device];
      flight->slot = &slot;
      r.before = slot.device().counters();
      int len = 0;
      int32_t answer = 0;
      flight->written = clock_.now();
      const int refused = slot.device().DeviceIoControl(job.job.code, job.job.bytes.data(),
                                                        static_cast<int>(job.job.bytes.size()),
                                                        &answer, sizeof answer, len);
      if (refused != 0) {
        r.status = ControlResult::Status::refused;
      } else if (slot.device().counters().frames_sent == r.before.frames_sent) {
        r.status = ControlResult::Status::not_sent;
      } else {
        in_flight_ = std::move(flight);
        check_job();
        continue;
      }
      r.after = slot.device().counters();
    } else {
      r.status = ControlResult::Status::refused;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --jobs_waiting_;
    }
    if (flight->on_done) flight->on_done(r);
  }
}

// The command on the line is done once the device reports an answer taken
// (DeviceIoControl with code 0 gives 1) or stops waiting.
void Runtime::check_job() {
  if (!in_flight_) return;
  QMTSPDevice& device = in_flight_->slot->device();
  int len = 0;
  int32_t answer = 0;
  device.DeviceIoControl(0, nullptr, 0, &answer, sizeof answer, len);
  const bool answered = len == sizeof answer && answer == 1;
  if (!answered && device.awaiting_answer()) return;
  std::unique_ptr<InFlight> done = std::move(in_flight_);
  ControlResult& r = done->result;
  r.status = answered ? ControlResult::Status::answered : ControlResult::Status::no_answer;
  r.after = device.counters();
  r.took = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - done->written);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --jobs_waiting_;
  }
  if (done->on_done) done->on_done(r);
}

void Runtime::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(work));
  }
  wake_.notify();
}

// Takes the wake-up only when a wait saw it, so a turn with nothing posted
// costs no system call.
void Runtime::run_posted() {
  if (woken_) {
    woken_ = false;
    wake_.drain();
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (posted_.empty()) return;
    work.swap(posted_);
  }
  for (auto& w : work) w();
}

TimerId Runtime::every(std::chrono::nanoseconds period, std::function<void()> work,
                       std::chrono::nanoseconds slack) {
  if (period.count() <= 0) throw std::invalid_argument("Runtime::every: no period");
  Timer t;
  t.id = next_timer_id_++;
  t.due = clock_.now() + period;
  t.period = period;
  t.slack = slack;
  t.work = std::move(work);
  timers_.push_back(std::move(t));
  return timers_.back().id;
}

TimerId Runtime::after(std::chrono::nanoseconds delay, std::function<void()> work) {
  Timer t;
  t.id = next_timer_id_++;
  t.due = clock_.now() + delay;
  t.work = std::move(work);
  timers_.push_back(std::move(t));
  return timers_.back().id;
}

void Runtime::cancel(TimerId id) {
  timers_.erase(
      std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }),
      timers_.end());
}

// Each due timer once; a periodic one keeps its phase and skips the
// periods the loop slept through. Its work may add or cancel timers.
void Runtime::run_timers() {
  const auto now = clock_.now();
  std::vector<TimerId> due;
  for (const Timer& t : timers_)
    if (t.due - t.slack <= now) due.push_back(t.id);
  for (TimerId id : due) {
    auto it =
        std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it == timers_.end()) continue;
    std::function<void()> work = it->work;
    if (it->period.count() > 0) {
      do it->due += it->period;
      while (it->due - it->slack <= now);
    } else {
      timers_.erase(it);
    }
    work();
  }
}

SteadyClock::time_point Runtime::next_timer() const {
  auto next = SteadyClock::time_point::max();
  for (const Timer& t : timers_) next = std::min(next, t.due);
  return next;
}

// Each device in turn may start a cycle; the first that sends keeps the line.
void Runtime::offer_line() {
  const std::size_t n = slots_.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (next_offer_ + k) % n;
    slots_[i]->device().RefreshStatus();
    if (line_busy()) {
      next_offer_ = (i + 1) % n;
      return;
    }
  }
}

// The longest wait (at most `cap`) before an awaited answer times out or a
// quiet gap after a time-out ends.
std::chrono::nanoseconds Runtime::until_next_timeout(std::chrono::nanoseconds cap) const {
  const auto now = clock_.now();
  for (const auto& slot : slots_) {
    if (!slot->holds_line() || !slot->held_.empty()) continue;
    const auto left = slot->device().answer_deadline() - now;
    if (left < cap) cap = left;
  }
  return cap < std::chrono::nanoseconds(0) ? std::chrono::nanoseconds(0) : cap;
}

// While an answer is awaited the wait returns once the characters its frame
// still needs have arrived (a shortest frame before it begins), up to 255 at
// a time, or at the next time-out: a steady cycle wakes a few times per
// answer instead of once per character. What has arrived is always read
// before a time-out is applied, so a byte that came in time always counts. A
// run that is not complete when it should be at the line's pace is read as
// it stands, and the rest of that answer as it comes, so the time-out
// between bytes counts from their arrival. A wait cut short by anything
// else (posted work, a timer, the caller's bound, a signal) reads nothing:
// the run and its deadline carry on at the next turn.
void Runtime::receive(std::chrono::nanoseconds cap) {
  const auto now = clock_.now();
  std::size_t want = 1;
  std::chrono::nanoseconds own = FOREVER;  // until the wait ends on its own account
  bool to_timeout = false;                 // ... at a time-out, not at the end of a run
  if (line_busy()) {
    own = until_next_timeout(FOREVER);
    to_timeout = true;
    // Runs need the line's pace; a port that does not know it is read as bytes come.
    if (runs_ && owner_->awaiting() && port_.char_time().count() > 0)
      want = std::min<std::size_t>(owner_->device().chars_missing(), 255);
  }
  // Once the answer flows, its characters are due one character time apart.
  if (want > 1 && owner_->device().answer_begun()) {
    // The bytes of a run move the time-out between bytes only once read, so
    // a run is no longer than what arrives well before that time-out.
    const auto pace = port_.char_time();
    const auto margin = pace * 4 + std::chrono::milliseconds(20);
    if (own != FOREVER && pace * static_cast<long>(want) + margin > own) {
      const auto fit = own > margin ? (own - margin) / pace : 0;
      want = fit >= 2 ? static_cast<std::size_t>(fit) : 1;
    }
  }
  if (want > 1 && owner_->device().answer_begun()) {
    if (run_want_ != want) {
      run_want_ = want;
      run_end_ =
          now + port_.char_time() * static_cast<long>(want + 4) + std::chrono::milliseconds(20);
    }
    const auto run_left = until(run_end_, now);
    if (run_left < own) {
      own = run_left;
      to_timeout = false;
    }
  } else {
    run_want_ = 0;
  }
  const bool capped = cap < own;
  const auto wait = capped ? cap : own;
  port_.set_wake_count(want);
  const auto woke_by = wait == FOREVER ? SteadyClock::time_point::max() : now + wait;
  const unsigned events = port_.wait_events(wait, wake_.fd());
  if ((events & LinePort::WAKE_READY) != 0) woken_ = true;
  const bool ready = (events & LinePort::LINE_READY) != 0;
  if (!ready && (capped || want == 1 || clock_.now() < woke_by)) return;
  // Woken well after a time-out (the thread was held up): what is queued may
  // have come after it, so the time-out goes first and those bytes are late.
  if (!ready && to_timeout && clock_.now() > woke_by + LATE_WAKE) return;
  // Bytes that no command awaits go to the device that sent last (the first
  // before any has sent), whose frame layer counts them.
  Slot* target = owner_ ? owner_ : (slots_.empty() ? nullptr : slots_.front().get());
  const std::size_t got = read_into(target);
  if (got > 0) run_want_ = 0;
  // Bytes at the end of a run's time came slower than the line: read as
  // they come. Bytes at a time-out came in time, and the rest is still a run.
  if (!ready && got > 0 && !to_timeout) runs_ = false;
}

// Reads what has arrived and hands it over; returns how many bytes.
std::size_t Runtime::read_into(Slot* target) {
  unsigned char buf[512];
  std::size_t total = 0;
  for (int rounds = 0; rounds < 64; ++rounds) {
    const std::size_t n = port_.read_some(buf, sizeof buf);
    total += n;
    if (n > 0 && target) {
      target->chars_received_ += n;
      emit([&](RuntimeListener& l) { l.line_bytes(target->index(), false, buf, n); });
      target->device().process(buf, static_cast<unsigned>(n));
      deliver();
    }
    // Linux's tty layer hands over at most 64 bytes a read: a shorter read
    // took all there was, and no further call is needed to learn that.
    if (n < TTY_READ_CHUNK) break;
  }
  return total;
}

void Runtime::deliver() {
  for (auto& slot : slots_) {
    CycleReport report;
    if (slot->take_report(report)) emit([&](RuntimeListener& l) { l.cycle_completed(report); });
  }
}

void Runtime::step(int wait_ms) { turn(std::chrono::milliseconds(wait_ms), true); }

void Runtime::step_without_polling(int wait_ms) { turn(std::chrono::milliseconds(wait_ms), false); }

void Runtime::turn(std::chrono::nanoseconds wait, bool offer) {
  run_posted();
  run_timers();
  // A held command is not on the line yet: its time-out has not begun.
  for (auto& slot : slots_)
    if (slot->holds_line() && slot->held_.empty()) slot->device().CheckTimeout();
  check_job();
  if (!line_busy()) release_held();
  if (!line_busy()) start_job();
  if (offer && !line_busy()) offer_line();
  deliver();
  wait = std::min(wait, until(next_timer(), clock_.now()));
  receive(wait);
  check_job();
  deliver();
  // What woke the wait runs before the caller looks again.
  run_posted();
  run_timers();
  emit([](RuntimeListener& l) { l.turn_done(); });
}

RunEnd Runtime::run(const RunLimits& limits, const volatile std::sig_atomic_t* stop) {
  const auto start = clock_.now();
  for (;;) {
    if (stop && *stop) return RunEnd::stopped;
    if (limits.until && limits.until()) return RunEnd::done;
    if (limits.cycles > 0) {
      bool all = true;
      for (const auto& slot : slots_) all = all && slot->cycles_ >= limits.cycles;
      if (all) return RunEnd::cycles_done;
    }
    const auto now = clock_.now();
    if (limits.duration.count() > 0 && now - start >= limits.duration) return RunEnd::duration;
    // Busy: until the next time-out or the end of a run (receive bounds
    // it). Idle: until a driver's start guard may open. Either way no longer
    // than the next timer, and posted work wakes it at once.
    std::chrono::nanoseconds wait = line_busy() ? FOREVER : until_next_coarse_second(wall_);
    if (limits.duration.count() > 0) wait = std::min(wait, until(start + limits.duration, now));
    turn(wait, limits.offer);
  }
}
