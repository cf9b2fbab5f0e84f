#include "site/history_recorder.h"

#include <ctime>

#include "protocol/record.h"
#include "site/tool_error.h"

std::string history_time_text(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

HistoryRecorder::HistoryRecorder(const HistoryPolicy& policy, std::vector<std::string> device_names,
                                 Warn warn, WallClock clock)
    : policy_(policy), warn_(std::move(warn)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  for (auto& n : device_names) {
    devices_.emplace_back();
    devices_.back().name = std::move(n);
  }
  try {
    store_ = std::make_unique<HistoryStore>(policy_.file);
  } catch (const HistoryError& e) {
    throw ToolError(std::string("history ") + e.what());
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
  if (!d.has_pending) return;
  d.has_pending = false;
  if (!status_.writing) {
    ++status_.lost;
    return;
  }
  const auto now = clock_();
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

void HistoryRecorder::store(Device& d, std::chrono::system_clock::time_point now) {
  try {
    store_->save(d.name, d.data_id, history_time_text(now), d.pending.data(),
                 static_cast<unsigned>(d.pending.size()));
  } catch (const HistoryError& e) {
    ++status_.lost;
    stop(e.what());
    return;
  }
  ++status_.stored;
  d.stored_once = true;
  d.last_stored = now;
  try {
    status_.pruned += store_->prune(history_time_text(now - std::chrono::hours(24) * policy_.days),
                                    policy_.max_bytes());
  } catch (const HistoryError& e) {
    stop(e.what());
    return;
  }
  if (on_change_) on_change_(status_);
}

void HistoryRecorder::stop(const std::string& why) {
  status_.writing = false;
  status_.error = why;
  warn_("history " + why + "; polling goes on without history");
  if (on_change_) on_change_(status_);
}

bool HistoryRecorder::newest(std::size_t device, HistoryEntry& out) const {
  try {
    return store_->newest(devices_.at(device).name, out);
  } catch (const HistoryError& e) {
    throw ToolError(std::string("history ") + e.what());
  }
}
