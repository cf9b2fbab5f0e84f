/*
 * Registers a poll subcommand and carries out its run, with run_poll wiring the pieces together
 * itself. The options lead to a serial port or a simulator and to a list of device configurations,
 * whose order gives each device its index in the printer, the history and the runtime alike.
 * During the run PollListener spreads the runtime's events over the printer, the history recorder,
 * the capture and the listeners added to it. Errors are thrown up to the callback, which prints
 * them and sets exit code 1.
 */
#include "tools/poll_command.h"

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_loader.h"
#include "host/runtime.h"
#include "host/serial_port.h"
#include "tools/capture.h"
#include "tools/cycle_printer.h"
#include "tools/device_config.h"
#include "tools/driver_output.h"
#include "tools/history_recorder.h"
#include "tools/plugin_path.h"
#include "tools/sim_link.h"
#include "tools/stop_signal.h"
#include "tools/tool_error.h"

namespace {

struct PollOptions {
  std::string port;
  std::vector<std::string> scenarios;
  std::string config;
  std::string plugin;
  std::string driver_log;
  std::string history;
  std::string capture;
  uint64_t cycles = 0;
  // 0 stands for no time limit asked for, whether the option was left out or typed as 0.
  double time_limit = 0;
  bool json = false;
  bool no_pacing = false;
  int baud = 9600;
  std::string parity = "none";
};

// Hands what the runtime reports to the printer, the history and the capture,
// and to every further listener added (the exports).
class PollListener : public RuntimeListener {
 public:
  // The listener owns none of these, so they must outlive it, as must whatever is handed to add.
  // history and capture may be null; records or bytes are then not stored.
  PollListener(CyclePrinter& printer, HistoryRecorder* history, CaptureWriter* capture)
      : printer_(printer), history_(history), capture_(capture) {}

  // A listener that hears everything the printer hears, after it.
  void add(RuntimeListener& listener) { others_.push_back(&listener); }

  void cycle_completed(const CycleReport& r) override {
    printer_.cycle_completed(r);
    for (auto* l : others_) l->cycle_completed(r);
  }
  void link_changed(std::size_t device, bool up) override {
    printer_.link_changed(device, up);
    for (auto* l : others_) l->link_changed(device, up);
  }
  void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                     unsigned len) override {
    // The record goes to the history before the added listeners hear of it; the printer is not
    // told.
    if (history_) history_->save(device, data_id, record, len);
    for (auto* l : others_) l->history_saved(device, data_id, record, len);
  }
  void restored(const CycleReport& r) override {
    printer_.restored(r, restoring_);
    for (auto* l : others_) l->restored(r);
  }
  void line_bytes(std::size_t device, bool sent, const unsigned char* bytes,
                  std::size_t n) override {
    // The added listeners come first here, so that the early return without a capture does not cut
    // them off.
    for (auto* l : others_) l->line_bytes(device, sent, bytes, n);
    if (!capture_) return;
    // Numbered from 1, like the devices run_poll adds to the runtime: index 0 is device 1.
    const auto number = static_cast<unsigned>(device + 1);
    if (sent)
      capture_->sent(number, bytes, n);
    else
      capture_->received(number, bytes, n);
  }

  RestoredFrom restoring_;  // the entry being handed back

 private:
  CyclePrinter& printer_;
  HistoryRecorder* history_;
  CaptureWriter* capture_;
  std::vector<RuntimeListener*> others_;
};

// The newest record of each device goes back to it before the first cycle.
void restore_history(HistoryRecorder& history, Runtime& runtime, PollListener& listener) {
  // One index serves both the history and the runtime, which holds because run_poll builds both
  // from configs in the same order. A device without an entry is skipped and starts without
  // restored data.
  for (std::size_t i = 0; i < runtime.size(); ++i) {
    HistoryEntry e;
    if (!history.newest(i, e)) continue;
    // Set before the call, because the restored event carries the cycle but not the entry it came
    // from, and the listener hands this to the printer.
    listener.restoring_ = {history.path(), e.id, e.time};
    const int taken = runtime.restore(i, reinterpret_cast<const unsigned char*>(e.record.data()),
                                      static_cast<unsigned>(e.record.size()));
    // A record that is refused is reported and passed over: the remaining devices still get theirs
    // and polling starts anyway.
    if (taken != 1)
      std::cerr << "ravo36k poll: history " << history.path() << ": entry " << e.id << " of "
                << e.device << " (" << e.record.size() << " bytes) was not taken back" << std::endl;
  }
}

int run_poll(const PollOptions& o) {
  SerialSettings line;
  line.baud = o.baud;
  // The option's check has already limited the text to none, odd and even.
  parse_parity(o.parity, line.parity);

  // Declared ahead of the port, so it is destroyed after it and the pseudo-terminal does not
  // vanish under an open port.
  std::unique_ptr<SimLink> sim;
  std::string port_path = o.port;
  Json::Value config_root(Json::objectValue);
  std::string config_name = "the default configuration";
  if (!o.config.empty()) {
    config_root = read_json_file(o.config);
    config_name = o.config;
  }
  if (port_path.empty()) {
    SimOptions so;
    so.pacing = !o.no_pacing;
    so.baud = static_cast<unsigned>(line.baud);
    // A parity bit makes each character one bit longer: at 9600 bit/s that is 960 characters a
    // second without parity and about 872 with it. The printer settings below follow the same
    // rule, so both reckon with the same line time.
    so.bits_per_char = line.parity == SerialSettings::Parity::none ? 10 : 11;
    sim = SimLink::start(
        o.scenarios.empty() ? std::vector<std::string>{SimLink::default_scenario()} : o.scenarios,
        so);
    port_path = sim->port_path();
    // A file named with --config wins over what the scenario describes.
    if (o.config.empty()) {
      config_root = sim->device_configs();
      config_name = "the scenario's configuration";
    }
  }
  const std::vector<Json::Value> configs = device_configs(config_root, config_name);

  SerialPort port(port_path, line);
  DriverOutput output(o.driver_log);
  // Declared before the runtime and so destroyed after it: the driver code has to stay loaded
  // while the runtime still has drivers made by plugin.create.
  PluginLoader plugin(o.plugin.empty() ? default_plugin_path() : o.plugin);
  // Opened last: a run that fails to start writes nothing into the database.
  std::unique_ptr<HistoryRecorder> history;
  if (!o.history.empty()) {
    std::vector<std::string> names;
    // names follows the order of configs, so name i belongs to device i.
    for (const auto& c : configs) names.push_back(history_name(c));
    history = std::make_unique<HistoryRecorder>(o.history, names);
  }
  std::unique_ptr<CaptureWriter> capture;
  if (!o.capture.empty()) capture = std::make_unique<CaptureWriter>(o.capture);

  PrinterSettings ps;
  ps.json = o.json;
  ps.baud = line.baud;
  ps.bits_per_char = line.parity == SerialSettings::Parity::none ? 10 : 11;
  CyclePrinter printer(output, ps);
  PollListener listener(printer, history.get(), capture.get());
  Runtime runtime(port, listener);
  // Printer and runtime get the devices in one pass so that their indexes agree.
  for (std::size_t i = 0; i < configs.size(); ++i) {
    printer.add_device(configs[i]);
    runtime.add(plugin.create(), static_cast<unsigned>(i + 1), configs[i]);
  }
  if (!o.json)
    output.write("polling " + std::to_string(configs.size()) + " device(s) on " + port_path +
                 (sim ? " (simulator)" : "") + "\n");
  // The devices have to be in the runtime by now, and no cycle has run yet, so polling starts from
  // the restored data.
  if (history) restore_history(*history, runtime, listener);

  catch_stop_signals();
  RunLimits limits;
  limits.cycles = o.cycles;
  limits.duration = std::chrono::milliseconds(static_cast<long long>(o.time_limit * 1000));
  RunEnd end;
  try {
    end = runtime.run(limits, &g_stop);
  } catch (...) {
    // What was completed is summed up even when the run breaks off; the error then goes on to the
    // callback.
    printer.summary(runtime);
    throw;
  }
  printer.summary(runtime);
  if (history) {
    const std::string stored = "history " + history->path() + ": " +
                               std::to_string(history->saved()) + " record(s) stored\n";
    // With --json the standard output carries JSON objects alone, so this line goes to the error
    // stream.
    if (o.json)
      std::cerr << stored << std::flush;
    else
      output.write(stored);
  }
  if (end == RunEnd::duration && o.cycles > 0) {
    // Starts at the largest value so that the first device replaces it. Asked for 5 cycles with
    // two devices at 5 and 3, the message says only 3 of 5. Without --cycles, running out of time
    // is a normal end.
    uint64_t fewest = UINT64_MAX;
    for (std::size_t i = 0; i < runtime.size(); ++i)
      fewest = std::min(fewest, runtime.completed(i));
    throw ToolError("port " + port_path + ": only " + std::to_string(fewest) + " of " +
                    std::to_string(o.cycles) + " cycles completed within " +
                    CLI::detail::to_string(o.time_limit) + " s");
  }
  return 0;
}

}  // namespace

void add_poll_command(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<PollOptions>();
  CLI::App* cmd = app.add_subcommand(
      "poll",
      "Poll a power system through the plug-in and print every completed cycle: a real serial "
      "port with --port, otherwise the built-in simulator on a pseudo-terminal");
  auto* port =
      cmd->add_option("--port", o->port, "Serial port of the power system, e.g. /dev/ttyUSB0")
          ->type_name("DEV");
  auto* scenario =
      cmd->add_option("--scenario", o->scenarios,
                      std::string("Simulator scenario: a JSON file or the name of a shipped one; "
                                  "several put several systems (different addresses) on one "
                                  "line (default: ") +
                          SimLink::default_scenario() + ")")
          ->type_name("FILE");
  port->excludes(scenario);
  cmd->add_option("--config", o->config,
                  "Device configuration: a JSON object, or an array of objects for several "
                  "devices on one port")
      ->type_name("FILE");
  cmd->add_option("--cycles", o->cycles, "Stop after N completed cycles of every device")
      ->type_name("N")
      ->check([](const std::string& v) {
        // Digits alone, with at least one that is not zero: 007 passes, while 000, -3 and 1.5 are
        // refused.
        return v.find_first_not_of("0123456789") == std::string::npos &&
                       v.find_first_not_of('0') != std::string::npos
                   ? std::string()
                   : "must be a whole number of at least 1, not " + v;
      });
  cmd->add_option("--time-limit", o->time_limit,
                  "Stop after this many seconds; with --cycles, not reaching N is a failure")
      ->type_name("SECONDS")
      ->check([](const std::string& v) {
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        // The number has to reach the end of the text, so 10s is refused; NaN is refused too, as
        // it fails the comparison.
        return end && *end == '\0' && d >= 0 ? std::string()
                                             : "must be a number of seconds, not " + v;
      });
  cmd->add_flag("--json", o->json, "One JSON object per completed cycle, nothing else on stdout");
  cmd->add_option("--driver-log", o->driver_log,
                  "Write the plug-in's diagnostic lines to this file (default: dropped)")
      ->type_name("FILE");
  cmd->add_option("--plugin", o->plugin,
                  "The driver plug-in to load (default: ravo36k_419.so beside this program, "
                  "then the installed one)")
      ->type_name("PATH");
  cmd->add_option("--history", o->history,
                  "Store every record the driver saves in this SQLite file, and hand the newest "
                  "of each device back to it at start")
      ->type_name("FILE.db");
  cmd->add_option("--capture", o->capture,
                  "Write every frame sent and received, with time and direction, to this file "
                  "as JSON lines (for decode --file and sim --replay)")
      ->type_name("FILE");
  cmd->add_option("--baud", o->baud, "Line speed in bit/s (default 9600)")
      ->type_name("BIT/S")
      ->check([](const std::string& v) {
        return supported_baud(std::atoi(v.c_str())) ? std::string() : "unsupported speed " + v;
      });
  cmd->add_option("--parity", o->parity, "Parity: none, odd or even (default none)")
      ->type_name("PARITY")
      ->check(CLI::IsMember({"none", "odd", "even"}));
  cmd->add_flag("--no-pacing", o->no_pacing,
                "Simulator answers at once instead of at the line speed")
      ->excludes(port);
  // The shared pointer is copied into the callback because this function returns before the parser
  // runs; exit_code is a reference and must outlive the parsing.
  cmd->callback([o, &exit_code] {
    try {
      exit_code = run_poll(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k poll: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
