// What `ravo36k serve` makes of the runtime's reports and the port's
// changes: journal lines (link and port changes, alarm starts and ends,
// stale data and a line where nothing came back, as poll prints them, a line
// per cycle with --verbose), the history, and the status systemd shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "host/port_supervisor.h"
#include "host/runtime.h"
#include "site/history_recorder.h"
#include "site/silent_line.h"
#include "site/stale_watch.h"
#include "tools/serve/serve_log.h"

class ServeListener : public RuntimeListener, public PortSupervisor::Listener {
 public:
  // One name per device, in the order they are added.
  ServeListener(ServeLog& log, std::vector<std::string> names, HistoryRecorder* history,
                const std::string& port_path);
  // The runtime whose devices are watched for stale data, as poll does.
  void watch(const Runtime& runtime) { runtime_ = &runtime; }

  void cycle_completed(const CycleReport& report) override;
  void link_changed(std::size_t device, bool up) override;
  void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                     unsigned len) override;
  void restored(const CycleReport& report) override;
  void line_bytes(std::size_t device, bool sent, const unsigned char* bytes,
                  std::size_t n) override;
  void turn_done() override;
  void port_closed(const ReconnectingPort& port, bool at_start) override;
  void port_opened(const ReconnectingPort& port, std::chrono::milliseconds closed_for,
                   unsigned tries) override;

  // "port /dev/ttyUSB0 open; address 1: ok, 42 cycles; ..." with each
  // device's health (ok, link down, stale, never answered).
  std::string status(const Runtime& runtime, const ReconnectingPort& port) const;

 private:
  enum class Link { starting, up, down };
  ServeLog& log_;
  std::vector<std::string> names_;
  std::vector<Link> links_;
  std::vector<double> last_cycle_;  // Unix time of each device's newest completed cycle; 0: none
  HistoryRecorder* history_;
  const Runtime* runtime_ = nullptr;
  StaleWatch stale_;
  SilentLine silent_;
  bool opened_before_ = true;  // false while the port waits for its first open
};
