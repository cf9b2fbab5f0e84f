/*
 * Decides which saved records enter the history and hands them to HistoryWriter, whose thread does
 * the disk work. A saved record waits in its device's entry until that device's cycle report
 * arrives; the report and the policy then decide whether it is queued or counted as skipped.
 * Events are queued as soon as they are reported. Results come back as notes, which take_notes
 * turns into log lines, a merged status and listener calls. finish belongs after the last record,
 * since it queues the end.
 */
#include "site/history_recorder.h"

#include "protocol/record.h"
#include "site/alarm_key.h"
#include "site/tool_error.h"
#include "store/history_time.h"

namespace {

// The plug-in refuses values older than this; the history marks them stale.
constexpr std::chrono::seconds STALE_AFTER{60};
// What "no limit" waits for: a disk that takes longer has hung.
constexpr std::chrono::hours FOREVER{24};

}  // namespace

int64_t history_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

HistoryRecorder::HistoryRecorder(const HistoryPolicy& policy, std::vector<std::string> device_names,
                                 Warn warn, WallClock clock, const std::string& tool)
    : policy_(policy), warn_(std::move(warn)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  for (const auto& n : device_names) {
    devices_.emplace_back();
    devices_.back().name = n;
  }
  // Opened here, before the writer's thread exists, so that a file that cannot be used surfaces as
  // a ToolError from the constructor.
  std::unique_ptr<HistoryStore> store;
  try {
    store = std::make_unique<HistoryStore>(policy_.file);
    store->close_open_alarms();
  } catch (const HistoryError& e) {
    throw ToolError(std::string("history ") + e.what());
  }
  writer_ = std::make_unique<HistoryWriter>(policy_, std::move(store), std::move(device_names));
  HistoryEvent e;
  e.kind = history_event::TOOL_START;
  e.text = tool + " started";
  event(e);
}

HistoryRecorder::~HistoryRecorder() {
  finish(FOREVER);
  // What a limit left behind is written before the writer ends; its lines
  // still go out, but no export is told any more.
  while (!writer_->idle(FOREVER)) {
  }
  on_change_.clear();
  take_notes();
}

void HistoryRecorder::settle() {
  while (!writer_->idle(FOREVER)) {
  }
  take_notes();
}

void HistoryRecorder::finish(std::chrono::milliseconds limit) {
  if (finished_) return;
  finished_ = true;
  const auto now = clock_();
  // A gap still open is closed first: events overtake queued records while the stop job goes
  // behind them, so the gap event is written before the stop event.
  if (dropping_ > 0) caught_up(now);
  writer_->stop(now, dropped_);
  writer_->idle(limit);
  take_notes();
}

void HistoryRecorder::take_notes() {
  if (!writer_->has_notes()) return;
  for (HistoryNote& n : writer_->take_notes()) {
    if (!n.line.empty()) warn_(n.line);
    if (!n.status) continue;
    written_ = n.snapshot;
    // The writer counts neither skipped records nor those its full queue refused, so both are put
    // back over each snapshot. With 3 lost in the snapshot and dropped_ at 2, the status says 5
    // lost.
    const uint64_t skipped = status_.skipped;
    status_ = written_;
    status_.skipped = skipped;
    status_.lost += dropped_;
    changed();
  }
}

void HistoryRecorder::changed() {
  for (const auto& listener : on_change_) listener(status_);
}

void HistoryRecorder::event(HistoryEvent e, bool wait) {
  const auto now = clock_();
  if (e.at_ms == 0) e.at_ms = history_ms(now);
  const uint64_t n = writer_->event(std::move(e), now);
  // Number 0 means the event queue was full and the event was left out, so there is nothing to
  // wait for.
  if (n != 0 && wait) writer_->written(n, EVENT_WAIT);
  take_notes();
}

void HistoryRecorder::history_saved(std::size_t device, unsigned data_id,
                                    const unsigned char* record, unsigned len) {
  Device& d = devices_.at(device);
  if (len != RECORD_SIZE) {
    warn_("history " + path() + ": " + d.name + " saved " + std::to_string(len) + " bytes, not a " +
          std::to_string(RECORD_SIZE) + "-byte record; not stored");
    return;
  }
  d.pending.assign(record, record + len);
  d.data_id = data_id;
  d.has_pending = true;
}

void HistoryRecorder::cycle_completed(const CycleReport& r) {
  take_notes();
  if (r.device >= devices_.size()) return;
  Device& d = devices_[r.device];
  const auto now = clock_();
  d.last_cycle = now;
  d.cycled = true;
  d.stale = false;
  for (const AlarmEvent& a : r.events) {
    HistoryEvent e;
    e.device = d.name;
    e.at_ms = history_ms(now);
    e.kind = a.start ? history_event::ALARM_START : history_event::ALARM_END;
    e.alarm_id = alarm_key(a.report);
    e.level = a.report.level;
    e.text = a.report.alarm_text;
    e.value = a.report.value_text;
    event(e);
  }
  if (!d.has_pending) return;
  // Cleared whether the record is then stored or skipped, so a later cycle without a save cannot
  // store it again.
  d.has_pending = false;
  bool link_back = false;
  for (bool up : r.link_changes) link_back = link_back || up;
  // A clock set back counts as time enough: the next record is stored.
  const bool due = !d.stored_once || policy_.every_s == 0 || now < d.last_stored ||
                   now - d.last_stored >= std::chrono::seconds(policy_.every_s);
  if (due || link_back || !r.events.empty())
    store(d, r.device, now);
  else
    ++status_.skipped;
}

void HistoryRecorder::store(Device& d, std::size_t index,
                            std::chrono::system_clock::time_point now) {
  bool queued = writer_->save(index, d.data_id, now, d.pending);
  while (!queued && wait_when_full_) {
    writer_->idle(FOREVER);
    queued = writer_->save(index, d.data_id, now, d.pending);
  }
  if (!queued) {
    dropped(now);
    return;
  }
  if (dropping_ > 0) caught_up(now);
  // Handed over is stored as far as the policy goes: a record that then
  // fails to store is counted lost by the writer.
  d.stored_once = true;
  d.last_stored = now;
}

// The writer fell behind by a whole queue: the record is lost as one that
// could not be stored, said once until the writer catches up.
void HistoryRecorder::dropped(std::chrono::system_clock::time_point now) {
  if (dropping_ == 0) {
    dropping_since_ = now;
    warn_("history " + path() + ": writing falls behind the cycles (" +
          std::to_string(HistoryWriter::RECORD_QUEUE) +
          " records waiting); polling goes on, records are lost until it catches up");
  }
  // dropping_ counts this run of losses and dropped_ the total. take_notes adds the total to the
  // writer's next snapshot, so the direct increment of the status is not counted twice.
  ++dropping_;
  ++dropped_;
  ++status_.lost;
  changed();
}

void HistoryRecorder::caught_up(std::chrono::system_clock::time_point now) {
  warn_("history " + path() + ": writing caught up; " + history_records_text(dropping_) +
        " lost since " + local_text(history_ms(dropping_since_)));
  // Built while dropping_ still holds the count. The event is not waited for, so catching up does
  // not hold up the polling.
  const HistoryEvent gap =
      history_gap_event(history_ms(dropping_since_), history_ms(now), dropping_);
  dropping_ = 0;
  event(gap, false);
}

void HistoryRecorder::link_changed(std::size_t device, bool up) {
  if (device >= devices_.size()) return;
  HistoryEvent e;
  e.device = devices_[device].name;
  e.kind = up ? history_event::LINK_UP : history_event::LINK_DOWN;
  e.text = up ? "link up" : "link down: no answer";
  event(e);
}

void HistoryRecorder::turn_done() {
  take_notes();
  const auto now = clock_();
  for (Device& d : devices_) {
    // Exactly 60 s is not yet stale, 61 s is. The stale flag allows one event until the next
    // completed cycle; a device that has not cycled yet, or a clock set back before last_cycle,
    // gives none.
    if (!d.cycled || d.stale || now < d.last_cycle || now - d.last_cycle <= STALE_AFTER) continue;
    d.stale = true;
    HistoryEvent e;
    e.device = d.name;
    e.kind = history_event::STALE;
    e.text = "values stale: no cycle completed for 60 s";
    event(e);
  }
}

void HistoryRecorder::port_changed(bool open, const std::string& what) {
  HistoryEvent e;
  e.kind = open ? history_event::PORT_BACK : history_event::PORT_LOST;
  e.text = what;
  event(e);
}

bool HistoryRecorder::newest(std::size_t device, HistoryEntry& out) const {
  const std::string& name = devices_.at(device).name;
  bool found = false;
  std::string error;
  // The lambda runs on the writer's thread while this one is blocked, so the captured locals stay
  // valid. The error is carried out as text because the writer swallows exceptions from a call.
  writer_->call([&](HistoryStore* store) {
    try {
      found = store && store->newest(name, out);
    } catch (const HistoryError& e) {
      error = e.what();
    }
  });
  if (!error.empty()) throw ToolError("history " + error);
  return found;
}
