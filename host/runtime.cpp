#include "host/runtime.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
constexpr std::size_t TTY_READ_CHUNK = 64;
// An idle line with work from outside between turns (set_turn_hook) looks
// again at least this often.
constexpr std::chrono::nanoseconds HOOKED_IDLE_WAIT = std::chrono::milliseconds(200);
// A wait that returns this much after its time-out was held up by the machine.
constexpr std::chrono::nanoseconds LATE_WAKE = std::chrono::milliseconds(2);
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
    if (!restoring_) rt_.listener_.history_saved(index_, data_id_, data, len);
  }
  void alarm_event(QMTVDevice&, const AlarmEvent& event) override { events_.push_back(event); }
  void link_changed(QMTSPDevice&, bool up) override {
    link_changes_.push_back(up);
    rt_.listener_.link_changed(index_, up);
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
    : port_(port), listener_(listener), clock_(clock), wall_(wall) {}

// Devices go first: a device may still reach its controller while it is destroyed.
Runtime::~Runtime() = default;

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
  if (slot.take_report(report, false)) listener_.restored(report);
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
  slot.chars_sent_ += len;
  listener_.line_bytes(slot.index(), true, bytes, len);
  port_.write_all(bytes, len);
}

// A held command goes out once the line is free, unless its device has
// given up waiting for it (its time-out counts from the write).
void Runtime::release_held() {
  for (auto& slot : slots_) {
    if (slot->held_.empty()) continue;
    std::vector<unsigned char> bytes;
    bytes.swap(slot->held_);
    if (!slot->awaiting()) continue;
    write_from(*slot, bytes.data(), static_cast<unsigned>(bytes.size()));
    return;
  }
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
    if (!slot->holds_line()) continue;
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
// between bytes counts from their arrival.
void Runtime::receive(std::chrono::nanoseconds wait) {
  std::size_t want = 1;
  bool to_timeout = false;  // the wait ends at a time-out, not at the end of a run
  if (line_busy()) {
    const auto cap = wait;
    wait = until_next_timeout(wait);
    to_timeout = wait < cap;
    // Runs need the line's pace; a port that does not know it is read as bytes come.
    if (runs_ && owner_->awaiting() && port_.char_time().count() > 0)
      want = std::min<std::size_t>(owner_->device().chars_missing(), 255);
  }
  // Once the answer flows, its characters are due one character time apart.
  if (want > 1 && owner_->device().answer_begun()) {
    const auto run_time =
        port_.char_time() * static_cast<long>(want + 4) + std::chrono::milliseconds(20);
    if (run_time < wait) {
      wait = run_time;
      to_timeout = false;
    }
  }
  port_.set_wake_count(want);
  const auto woke_by = clock_.now() + wait + LATE_WAKE;
  const bool ready = port_.wait_readable_for(wait);
  if (!ready && want == 1) return;
  // Woken well after a time-out (the thread was held up): what is queued may
  // have come after it, so the time-out goes first and those bytes are late.
  if (!ready && to_timeout && clock_.now() > woke_by) return;
  // Bytes that no command awaits go to the device that sent last (the first
  // before any has sent), whose frame layer counts them.
  Slot* target = owner_ ? owner_ : (slots_.empty() ? nullptr : slots_.front().get());
  const std::size_t got = read_into(target);
  if (!ready && got > 0) runs_ = false;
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
      listener_.line_bytes(target->index(), false, buf, n);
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
    if (slot->take_report(report)) listener_.cycle_completed(report);
  }
}

void Runtime::step(int wait_ms) { turn(std::chrono::milliseconds(wait_ms), true); }

void Runtime::step_without_polling(int wait_ms) { turn(std::chrono::milliseconds(wait_ms), false); }

void Runtime::turn(std::chrono::nanoseconds wait, bool offer) {
  for (auto& slot : slots_)
    if (slot->holds_line()) slot->device().CheckTimeout();
  if (!line_busy()) release_held();
  if (offer && !line_busy()) offer_line();
  deliver();
  receive(wait);
  deliver();
  listener_.turn_done();
}

RunEnd Runtime::run(const RunLimits& limits, const volatile std::sig_atomic_t* stop) {
  const auto start = clock_.now();
  for (;;) {
    if (stop && *stop) return RunEnd::stopped;
    if (limits.cycles > 0) {
      bool all = true;
      for (const auto& slot : slots_) all = all && slot->cycles_ >= limits.cycles;
      if (all) return RunEnd::cycles_done;
    }
    const auto now = clock_.now();
    if (limits.duration.count() > 0 && now - start >= limits.duration) return RunEnd::duration;
    if (turn_hook_) turn_hook_();
    // Busy: until the next time-out (receive bounds it). Idle: until a
    // driver's start guard may open, or a short while when work from outside
    // may come between turns.
    std::chrono::nanoseconds wait = line_busy() ? std::chrono::nanoseconds(std::chrono::seconds(1))
                                                : until_next_coarse_second(wall_);
    if (turn_hook_ && wait > HOOKED_IDLE_WAIT) wait = HOOKED_IDLE_WAIT;
    if (limits.duration.count() > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(start + limits.duration - now);
      if (left < wait) wait = left;
    }
    turn(wait, true);
  }
}
