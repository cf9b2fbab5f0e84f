/*
 * Wires a run together in the constructor and takes it apart in the destructor, with the runtime
 * in the middle: exports and front listen to it, and the devices are added to it. Between the two
 * the caller announces the exports, hands back saved records and finishes the exports. A device's
 * index in site.devices is also its index in the runtime and the history.
 */
#include "site/site_run.h"

namespace {

PrinterSettings state_settings(const SiteConfig& site) {
  PrinterSettings ps;
  ps.json = true;
  ps.baud = site.line.baud;
  ps.bits_per_char = static_cast<int>(bits_per_char(site.line));
  return ps;
}

}  // namespace

// site, front and log are kept by reference and must outlive the run.
SiteRun::SiteRun(const SiteConfig& site, const ExportTable& table, LinePort& port,
                 PluginLoader& plugin, DriverOutput& output, SiteFront& front, SiteLog& log)
    : site_(site),
      front_(front),
      log_(log),
      state_(output, state_settings(site)),
      runtime_(port),
      ctx_{site, runtime_, log, site_name(site), nullptr, nullptr} {
  for (const SiteDevice& d : site.devices) state_.add_device(d);
  // Set before make() receives ctx_. The lambda captures this, so it may be called only while this
  // object exists.
  ctx_.state_json = [this](const CycleReport& r) { return state_.json_later(r); };
  for (const auto& kind : table.kinds()) {
    const auto s = site.exports.find(kind->name());
    if (s == site.exports.end() || !s->second) continue;
    exports_.push_back(kind->make(*s->second, ctx_));
  }
  for (const auto& e : exports_)
    if (e->keeps_before_front()) runtime_.subscribe(e->listener());
  runtime_.subscribe(front);
  for (const auto& e : exports_)
    if (!e->keeps_before_front()) runtime_.subscribe(e->listener());
  // Devices come after the listeners. The number passed to add() starts at 1, while indices start
  // at 0: site.devices[0] gets number 1.
  for (std::size_t i = 0; i < site.devices.size(); ++i)
    runtime_.add(plugin.create(), static_cast<unsigned>(i + 1), site.devices[i].config);
}

SiteRun::~SiteRun() {
  // The exports go first: they hold the runtime.
  for (auto& e : exports_) runtime_.unsubscribe(e->listener());
  exports_.clear();
}

void SiteRun::announce() {
  for (const auto& e : exports_) e->started(log_);
}

void SiteRun::hand_back_history() {
  HistoryRecorder* history = ctx_.history;
  if (!history) return;
  for (std::size_t i = 0; i < runtime_.size(); ++i) {
    HistoryEntry e;
    if (!history->newest(i, e)) continue;
    // A broken entry reaches restore_done() without a handing_back() before it, so a front must
    // not count on the pair.
    if (!e.intact) {
      front_.restore_done(i, history->path(), e, SiteFront::Restore::broken);
      continue;
    }
    front_.handing_back(i, history->path(), e);
    const int taken = runtime_.restore(i, reinterpret_cast<const unsigned char*>(e.record.data()),
                                       static_cast<unsigned>(e.record.size()));
    front_.restore_done(i, history->path(), e,
                        taken == 1 ? SiteFront::Restore::taken : SiteFront::Restore::not_taken);
  }
}

void SiteRun::finish(std::chrono::milliseconds limit) {
  if (finished_) return;
  // Set before the loop, so a second call does nothing even if an export threw during the first.
  // Each export is given the full limit in turn: three exports with 5 s each could take 15 s.
  finished_ = true;
  for (const auto& e : exports_) {
    const std::string line = e->finish(limit);
    if (!line.empty()) log_.info(line);
  }
}
