#include "tools/serve/serve_listener.h"

#include <cstdio>

#include "site/device_health.h"
#include "web/web_export.h"

namespace {

std::string seconds_text(std::chrono::milliseconds ms) {
  char buf[32];
  const double s = static_cast<double>(ms.count()) / 1000.0;
  std::snprintf(buf, sizeof buf, s < 1 ? "%.3f s" : "%.1f s", s);
  return buf;
}

std::string alarm_line(const std::string& device, const AlarmEvent& e) {
  const AlarmReport& a = e.report;
  std::string s = device + ": alarm " + (e.start ? "start" : "end") + ": " + a.alarm_text +
                  " (level " + std::to_string(a.level) + ", id " + a.id1;
  if (!a.id2.empty() && a.id2 != a.id1) s += "/" + a.id2;
  if (!a.value_text.empty() && a.value_text != a.alarm_text) s += ", value " + a.value_text;
  return s + ")";
}

}  // namespace

ServeListener::ServeListener(ServeLog& log, std::vector<std::string> names,
                             HistoryRecorder* history, const std::string& port_path)
    : log_(log),
      names_(std::move(names)),
      links_(names_.size(), Link::starting),
      last_cycle_(names_.size(), 0.0),
      history_(history),
      silent_(port_path) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    stale_.add_device();
    silent_.add_device();
  }
}

void ServeListener::cycle_completed(const CycleReport& r) {
  StaleNotice fresh;
  if (stale_.completed(r.device, fresh))
    log_.write(LogPriority::notice, names_.at(r.device) + ": " + stale_text(fresh));
  if (history_) history_->cycle_completed(r);
  const std::string& name = names_.at(r.device);
  links_.at(r.device) = Link::up;
  last_cycle_.at(r.device) = unix_now();
  for (const AlarmEvent& e : r.events)
    log_.write(e.start ? LogPriority::warning : LogPriority::notice, alarm_line(name, e));
  if (log_.verbose())
    log_.write(LogPriority::debug, name + ": cycle " + std::to_string(r.cycle) + " completed in " +
                                       seconds_text(std::chrono::milliseconds(
                                           static_cast<long long>(r.counters.last_cycle_ms))) +
                                       ", " + std::to_string(r.counters.timeouts) +
                                       " time-outs and " + std::to_string(r.counters.rejections()) +
                                       " rejections so far");
}

void ServeListener::link_changed(std::size_t device, bool up) {
  links_.at(device) = up ? Link::up : Link::down;
  log_.write(up ? LogPriority::notice : LogPriority::warning,
             names_.at(device) + (up ? ": link up"
                                     : std::string(": ") + health_name(Health::link_down) +
                                           ": its values are no longer current"));
  if (up) {
    silent_.link_up(device);
  } else {
    const std::string hint = silent_.link_down(device);
    if (!hint.empty()) log_.write(LogPriority::warning, names_.at(device) + ": " + hint);
  }
}

void ServeListener::history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                                  unsigned len) {
  if (history_) history_->history_saved(device, data_id, record, len);
}

void ServeListener::restored(const CycleReport& r) {
  StaleNotice ignored;
  stale_.completed(r.device, ignored);
}

void ServeListener::line_bytes(std::size_t device, bool sent, const unsigned char*, std::size_t n) {
  if (!sent) silent_.received(device, n);
}

void ServeListener::turn_done() {
  if (runtime_) {
    for (std::size_t i = 0; i < runtime_->size() && i < names_.size(); ++i) {
      StaleNotice n;
      if (stale_.check(i, runtime_->device(i), n))
        log_.write(LogPriority::warning, names_.at(i) + ": " + stale_text(n));
    }
  }
}

void ServeListener::port_closed(const ReconnectingPort& port, bool at_start) {
  if (at_start) opened_before_ = false;
  log_.write(LogPriority::warning,
             port.last_error() + (at_start ? "; waiting for it" : "; port closed") +
                 ", trying again after " + seconds_text(port.retry_delay()) +
                 ", then up to every " + seconds_text(ReconnectingPort::LONGEST_RETRY));
}

void ServeListener::port_opened(const ReconnectingPort& port, std::chrono::milliseconds closed_for,
                                unsigned tries) {
  // The first open of a port that was missing at start is no return.
  const bool again = opened_before_;
  opened_before_ = true;
  log_.write(LogPriority::notice, "port " + port.path() +
                                      (again ? " open again after " : " open after ") +
                                      seconds_text(closed_for) + " (" + std::to_string(tries) +
                                      (tries == 1 ? " try)" : " tries)") +
                                      (again ? "; polling resumes" : "; polling starts"));
}

std::string ServeListener::status(const Runtime& runtime, const ReconnectingPort& port) const {
  std::string s = "port " + port.path() + (port.is_open() ? " open" : " closed, reopening");
  const double now = unix_now();
  for (std::size_t i = 0; i < names_.size(); ++i)
    s += "; " + names_[i] + ": " +
         health_name(device_health(links_[i] != Link::down, last_cycle_[i], now)) + ", " +
         std::to_string(runtime.completed(i)) + " cycles";
  return s;
}
