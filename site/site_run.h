// One run of a site, as poll and serve share it: the runtime on the line
// the command opened, the exports of the site's table made and subscribed,
// the devices added, the newest history record of each handed back, and at
// the end the exports finished. The command keeps only what is its own: how
// it reports (its front: the printer, the journal), how long it runs, and
// for serve the reopening of a lost port and systemd.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/line_port.h"
#include "host/plugin_loader.h"
#include "host/runtime.h"
#include "site/cycle_printer.h"
#include "site/driver_output.h"
#include "site/export.h"
#include "site/history_recorder.h"
#include "site/site_config.h"

// What the command makes of the runtime's events (it hears every one) and
// of the history handed back.
class SiteFront : public RuntimeListener {
 public:
  enum class Restore { broken, taken, not_taken };
  // Just before entry `e` of the history `file` goes back to `device`.
  virtual void handing_back(std::size_t device, const std::string& file, const HistoryEntry& e) {
    (void)device, (void)file, (void)e;
  }
  // What became of it: an entry that does not decode is not handed back.
  virtual void restore_done(std::size_t device, const std::string& file, const HistoryEntry& e,
                            Restore outcome) = 0;
};

class SiteRun {
 public:
  // Makes the exports in table order (each throws with a one-line reason
  // when it cannot start, ExportStartError when the site's settings are the
  // cause), then adds the devices. An export that keeps what happened (the
  // history) hears each event first, so what the front reports is already
  // stored; then the front (poll prints the cycle), then the other exports.
  // `output` is the driver's.
  SiteRun(const SiteConfig& site, const ExportTable& table, LinePort& port, PluginLoader& plugin,
          DriverOutput& output, SiteFront& front, SiteLog& log);
  ~SiteRun();
  SiteRun(const SiteRun&) = delete;
  SiteRun& operator=(const SiteRun&) = delete;

  Runtime& runtime() { return runtime_; }
  const SiteConfig& site() const { return site_; }
  // The history export's recorder; null when the site keeps none.
  HistoryRecorder* history() const { return ctx_.history; }
  // The exports' lines once the run has started ("http: serving URL").
  void announce();
  // The newest history record of each device goes back to it before the first cycle.
  void hand_back_history();
  // Every export finished within `limit`; their summaries to the log.
  void finish(std::chrono::milliseconds limit);

 private:
  const SiteConfig& site_;
  SiteFront& front_;
  SiteLog& log_;
  CyclePrinter state_;  // the published state: the cycle as poll --json prints it
  Runtime runtime_;
  ExportContext ctx_;
  std::vector<std::unique_ptr<Export>> exports_;
  bool finished_ = false;
};
