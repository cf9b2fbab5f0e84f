#include "tools/serve/serve_listener.h"

#include <cstdio>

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
                             HistoryRecorder* history)
    : log_(log),
      names_(std::move(names)),
      links_(names_.size(), Link::starting),
      history_(history) {}

void ServeListener::cycle_completed(const CycleReport& r) {
  if (history_) history_->cycle_completed(r);
  for (auto* l : others_) l->cycle_completed(r);
  const std::string& name = names_.at(r.device);
  links_.at(r.device) = Link::up;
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
  for (auto* l : others_) l->link_changed(device, up);
  links_.at(device) = up ? Link::up : Link::down;
  log_.write(up ? LogPriority::notice : LogPriority::warning,
             names_.at(device) + (up ? ": link up" : ": link down: its data is stale"));
}

void ServeListener::history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                                  unsigned len) {
  if (history_) history_->history_saved(device, data_id, record, len);
  for (auto* l : others_) l->history_saved(device, data_id, record, len);
}

void ServeListener::restored(const CycleReport& r) {
  for (auto* l : others_) l->restored(r);
}

void ServeListener::port_closed(const ReconnectingPort& port, bool at_start) {
  log_.write(LogPriority::warning,
             port.last_error() + (at_start ? "; waiting for it" : "; port closed") +
                 ", trying again after " + seconds_text(port.retry_delay()) +
                 ", then up to every " + seconds_text(ReconnectingPort::LONGEST_RETRY));
}

void ServeListener::port_opened(const ReconnectingPort& port, std::chrono::milliseconds closed_for,
                                unsigned tries) {
  log_.write(LogPriority::notice, "port " + port.path() + " open again after " +
                                      seconds_text(closed_for) + " (" + std::to_string(tries) +
                                      (tries == 1 ? " try)" : " tries)") + "; polling resumes");
}

std::string ServeListener::status(const Runtime& runtime, const ReconnectingPort& port) const {
  std::string s = "port " + port.path() + (port.is_open() ? " open" : " closed, reopening");
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const Link l = links_[i];
    s += "; " + names_[i] + ": " +
         (l == Link::up     ? "link up"
          : l == Link::down ? "link down"
                            : "starting") +
         ", " + std::to_string(runtime.completed(i)) + " cycles";
  }
  return s;
}
