// What `ravo36k serve` makes of the runtime's reports and the port's
// changes: journal lines (link and port changes, alarm starts and ends, a
// line per cycle with --verbose), the history, and the status systemd shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "host/port_supervisor.h"
#include "host/runtime.h"
#include "site/history_recorder.h"
#include "tools/serve/serve_log.h"

class ServeListener : public RuntimeListener, public PortSupervisor::Listener {
 public:
  // One name per device, in the order they are added.
  ServeListener(ServeLog& log, std::vector<std::string> names, HistoryRecorder* history);
  // A listener that hears everything after this one (the exports).
  void add(RuntimeListener& listener) { others_.push_back(&listener); }

  void cycle_completed(const CycleReport& report) override;
  void link_changed(std::size_t device, bool up) override;
  void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                     unsigned len) override;
  void restored(const CycleReport& report) override;
  void port_closed(const ReconnectingPort& port, bool at_start) override;
  void port_opened(const ReconnectingPort& port, std::chrono::milliseconds closed_for,
                   unsigned tries) override;

  // "port /dev/ttyUSB0 open; address 1: link up, 42 cycles; ..."
  std::string status(const Runtime& runtime, const ReconnectingPort& port) const;

 private:
  enum class Link { starting, up, down };
  ServeLog& log_;
  std::vector<std::string> names_;
  std::vector<Link> links_;
  HistoryRecorder* history_;
  std::vector<RuntimeListener*> others_;
};
