#include "site/history_recorder.h"

#include <cstring>

#include "protocol/record.h"
#include "site/tool_error.h"
#include "store/history_time.h"

namespace {

// The plug-in refuses values older than this; the history marks them stale.
constexpr std::chrono::seconds STALE_AFTER{60};
constexpr std::chrono::seconds LONGEST_BACKOFF{60};

// The key the exports keep an alarm under: its identifiers.
std::string alarm_identifier(const AlarmReport& a) {
  return a.id2.empty() || a.id2 == a.id1 ? a.id1 : a.id1 + "/" + a.id2;
}

std::string records_text(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

}  // namespace

int64_t history_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

HistoryRecorder::HistoryRecorder(const HistoryPolicy& policy, std::vector<std::string> device_names,
                                 Warn warn, WallClock clock, const std::string& tool)
    : policy_(policy), warn_(std::move(warn)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  for (auto& n : device_names) {
    devices_.emplace_back();
    devices_.back().name = std::move(n);
  }
  try {
    store_ = std::make_unique<HistoryStore>(policy_.file);
    store_->close_open_alarms();
  } catch (const HistoryError& e) {
    throw ToolError(std::string("history ") + e.what());
  }
  HistoryEvent e;
  e.kind = history_event::TOOL_START;
  e.text = tool + " started";
  event(e);
}

HistoryRecorder::~HistoryRecorder() {
  for (Device& d : devices_) flush_summary(d);
  HistoryEvent e;
  e.kind = history_event::TOOL_STOP;
  e.text = "stopped: " + summary();
  event(e);
}

std::string HistoryRecorder::summary() const {
  std::string s = records_text(status_.stored) + " stored";
  if (status_.lost > 0)
    s += ", " + std::to_string(status_.lost) + " lost while " +
         (status_.disk_full ? std::string("the disk was full")
                            : std::string("the history could not be written"));
  return s;
}

void HistoryRecorder::event(HistoryEvent e) {
  if (!status_.writing || !store_) return;  // the gap event covers what storing missed
  if (e.at_ms == 0) e.at_ms = history_ms(clock_());
  try {
    try {
      store_->add_event(e);
    } catch (const HistoryFileGone& gone) {
      warn_("history " + std::string(gone.what()) + "; " +
            (gone.deleted ? "made a new one" : "using the new one") + ", storing goes on");
      reopen();
      store_->add_event(e);
    }
  } catch (const HistoryError& err) {
    failed(err, clock_());
  }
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
    e.alarm_id = alarm_identifier(a.report);
    e.level = a.report.level;
    e.text = a.report.alarm_text;
    e.value = a.report.value_text;
    event(e);
  }
  if (!d.has_pending) return;
  d.has_pending = false;
  bool link_back = false;
  for (bool up : r.link_changes) link_back = link_back || up;
  // A clock set back counts as time enough: the next record is stored.
  const bool due = !d.stored_once || policy_.every_s == 0 || now < d.last_stored ||
                   now - d.last_stored >= std::chrono::seconds(policy_.every_s);
  if (due || link_back || !r.events.empty())
    store(d, now);
  else
    ++status_.skipped;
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
  const auto now = clock_();
  for (Device& d : devices_) {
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

void HistoryRecorder::reopen() {
  // What was summed so far belongs to the old file.
  for (Device& d : devices_) {
    d.summary.clear();
    d.summarised_until = 0;
  }
  store_.reset();  // the old file closed before the path is opened again
  store_ = std::make_unique<HistoryStore>(policy_.file);
}

void HistoryRecorder::changed() {
  for (const auto& listener : on_change_) listener(status_);
}

void HistoryRecorder::store(Device& d, std::chrono::system_clock::time_point now) {
  if (!status_.writing) {
    if (now >= failed_at_ && now < retry_at_) {
      ++status_.lost;
      changed();
      return;
    }
    try {
      reopen();
    } catch (const HistoryError& e) {
      failed(e, now);
      ++status_.lost;
      changed();
      return;
    }
    resumed(now);
  }
  if (!save(d, now)) {
    ++status_.lost;
    changed();
    return;
  }
  ++status_.stored;
  d.stored_once = true;
  d.last_stored = now;
  summarise(d, history_ms(now));
  try {
    status_.pruned +=
        store_->prune(history_ms(now - std::chrono::hours(24) * policy_.days), policy_.max_bytes());
  } catch (const HistoryError& e) {
    failed(e, now);
  }
  changed();
}

bool HistoryRecorder::save(Device& d, std::chrono::system_clock::time_point now) {
  const auto write = [&] {
    store_->save(d.name, d.data_id, history_ms(now), d.pending.data(),
                 static_cast<unsigned>(d.pending.size()));
  };
  try {
    try {
      write();
    } catch (const HistoryFileGone& gone) {
      warn_("history " + std::string(gone.what()) + "; " +
            (gone.deleted ? "made a new one" : "using the new one") + ", storing goes on");
      reopen();
      write();
    }
  } catch (const HistoryError& e) {
    failed(e, now);
    return false;
  }
  return true;
}

void HistoryRecorder::failed(const HistoryError& e, std::chrono::system_clock::time_point now) {
  const std::string why = e.what();
  const bool first = status_.writing;
  backoff_ = first ? std::chrono::seconds(1) : std::min(backoff_ * 2, LONGEST_BACKOFF);
  retry_at_ = now + backoff_;
  status_.error = why;
  if (!first) return;
  status_.writing = false;
  status_.disk_full = why.find("full") != std::string::npos;
  failed_at_ = now;
  lost_at_failure_ = status_.lost;
  warn_("history " + why +
        "; polling goes on, storing is tried again (after 1 s, then up to every " +
        std::to_string(LONGEST_BACKOFF.count()) + " s)");
  changed();
}

void HistoryRecorder::resumed(std::chrono::system_clock::time_point now) {
  status_.writing = true;
  status_.error.clear();
  const uint64_t lost = status_.lost - lost_at_failure_;
  warn_("history " + path() + ": storing again; " + records_text(lost) + " lost since " +
        local_text(history_ms(failed_at_)));
  HistoryEvent e;
  e.kind = history_event::HISTORY_GAP;
  e.at_ms = history_ms(failed_at_);
  e.end_ms = history_ms(now);
  e.value = std::to_string(lost);
  e.text = records_text(lost) + " not stored until " + utc_text(history_ms(now));
  event(e);
}

// A summary a device's ten minutes: written when its first record of the
// next ten minutes is stored (or at the end). One that cannot be written is
// left out: the records are there, and a reader falls back to them.
void HistoryRecorder::summarise(Device& d, int64_t at_ms) {
  const int64_t span = at_ms >= 0 ? at_ms / SUMMARY_SPAN_MS : (at_ms + 1) / SUMMARY_SPAN_MS - 1;
  if (!d.summary.empty() && span != d.summary_span) flush_summary(d);
  d.summary_span = span;
  ravo36k_419_Data_t rec;
  std::memcpy(&rec, d.pending.data(), sizeof rec);
  d.summary.add(at_ms, rec);
}

void HistoryRecorder::flush_summary(Device& d) {
  if (d.summary.empty() || !store_) return;
  HistorySummary m = d.summary.take(d.name);
  m.after_ms = d.summarised_until;
  d.summarised_until = 0;
  if (!status_.writing) return;
  try {
    store_->add_summary(m);
    d.summarised_until = m.last_ms;
  } catch (const HistoryError&) {
    // the next record's save says what is wrong, and heals it
  }
}

bool HistoryRecorder::newest(std::size_t device, HistoryEntry& out) const {
  try {
    return store_->newest(devices_.at(device).name, out);
  } catch (const HistoryError& e) {
    throw ToolError(std::string("history ") + e.what());
  }
}
