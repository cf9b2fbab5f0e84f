/*
 * Registers the poll subcommand and, when it is chosen, runs one polling session from start to
 * end. The parser fills a PollOptions, poll_site turns that into a SiteConfig and starts the
 * simulator when no port is given, and run_poll opens port, output and plug-in before it builds
 * the SiteRun. While the runtime runs, its events reach PollFront, which feeds the printer, the
 * stale and silent-line watches and the capture. Failures travel as exceptions to the subcommand's
 * callback, which prints them and sets exit code 1.
 */
#include "tools/poll/poll_command.h"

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
#include "site/cycle_printer.h"
#include "site/device_config.h"
#include "site/driver_output.h"
#include "site/history_export.h"
#include "site/history_policy.h"
#include "site/history_recorder.h"
#include "site/plugin_path.h"
#include "site/silent_line.h"
#include "site/site_config.h"
#include "site/site_run.h"
#include "site/stale_watch.h"
#include "site/tool_error.h"
#include "store/history_time.h"
#include "tools/common/capture.h"
#include "tools/common/export_table.h"
#include "tools/common/line_options.h"
#include "tools/common/mqtt_flags.h"
#include "tools/common/plugin_options.h"
#include "tools/common/section_flags.h"
#include "tools/common/sim_link.h"
#include "tools/common/stop_signal.h"
#include "web/http_export.h"
#include "web/web_settings.h"

namespace {

// The parser writes into these fields, so the object has to live until the callback is done;
// add_poll_command shares it with the callback for that. For cycles and time_limit 0 means the
// option was left out, since their checks refuse a typed 0.
struct PollOptions {
  std::string port;
  std::vector<std::string> scenarios;
  std::string config;
  std::string plugin;
  std::string driver_log;
  SectionFlags<HistoryPolicy> history{HISTORY_OPTIONS};
  std::string capture;
  SectionFlags<WebSettings> http{HTTP_OPTIONS};
  std::string site;
  uint64_t cycles = 0;
  double time_limit = 0;
  bool json = false;
  bool no_pacing = false;
  LineOptions line;
  MqttFlags mqtt;
};

// What poll makes of the runtime's events: the printer (with stale data and
// the silent-line hint) and the capture file.
class PollFront : public SiteFront {
 public:
  PollFront(CyclePrinter& printer, const std::string& port_path)
      : printer_(printer), silent_(port_path) {}

  // Every byte on the line from now on goes into `capture` too.
  void capture_into(CaptureWriter* capture) { capture_ = capture; }

  // The devices whose data the front watches for staleness.
  void watch(const Runtime& runtime) {
    // Devices are added in runtime order, so the index in an event is also the index in both
    // watches. Until this has run, turn_done does nothing.
    runtime_ = &runtime;
    for (std::size_t i = 0; i < runtime.size(); ++i) {
      stale_.add_device();
      silent_.add_device();
    }
  }

  void cycle_completed(const CycleReport& r) override {
    StaleNotice fresh;
    // The stale watch is told first, so a notice it has goes out ahead of the cycle that caused
    // it.
    if (stale_.completed(r.device, fresh)) printer_.stale(r.device, fresh);
    printer_.cycle_completed(r);
  }
  void link_changed(std::size_t device, bool up) override {
    printer_.link_changed(device, up);
    if (up) {
      silent_.link_up(device);
    } else {
      const std::string hint = silent_.link_down(device);
      if (!hint.empty()) printer_.notice(device, hint);
    }
  }
  void restored(const CycleReport& r) override {
    StaleNotice ignored;
    // The restored data counts for the stale watch, but its notice is dropped. The printer gets
    // the history entry from restoring_, so handing_back has to be called before this.
    stale_.completed(r.device, ignored);
    printer_.restored(r, restoring_);
  }
  void line_bytes(std::size_t device, bool sent, const unsigned char* bytes,
                  std::size_t n) override {
    // Received bytes are counted with or without a capture, so this stands before the null check.
    if (!sent) silent_.received(device, n);
    if (!capture_) return;
    const auto number = static_cast<unsigned>(device + 1);
    if (sent)
      capture_->sent(number, bytes, n);
    else
      capture_->received(number, bytes, n);
  }
  void turn_done() override {
    if (!runtime_) return;
    // Looks at each device, since one that has stopped answering brings no completed cycle to
    // check it on.
    for (std::size_t i = 0; i < runtime_->size(); ++i) {
      StaleNotice n;
      if (stale_.check(i, runtime_->device(i), n)) printer_.stale(i, n);
    }
  }

  void handing_back(std::size_t, const std::string& file, const HistoryEntry& e) override {
    restoring_ = {file, e.id, local_text(e.at_ms)};
  }
  void restore_done(std::size_t, const std::string& file, const HistoryEntry& e,
                    Restore outcome) override {
    if (outcome == Restore::broken)
      std::cerr << "ravo36k poll: history " << file << ": entry " << e.id << " of " << e.device
                << " does not decode; not handed back" << std::endl;
    else if (outcome == Restore::not_taken)
      std::cerr << "ravo36k poll: history " << file << ": entry " << e.id << " of " << e.device
                << " (" << e.record.size() << " bytes) was not taken back" << std::endl;
  }

 private:
  CyclePrinter& printer_;
  CaptureWriter* capture_ = nullptr;
  const Runtime* runtime_ = nullptr;
  StaleWatch stale_;
  SilentLine silent_;
  RestoredFrom restoring_;  // the entry being handed back
};

// Problems on the error stream; what the exports tell on the output, or on
// the error stream with --json.
class PollLog : public SiteLog {
 public:
  PollLog(DriverOutput& output, bool json) : output_(output), json_(json) {}
  void warning(const std::string& line) override {
    std::cerr << "ravo36k poll: " << line << std::endl;
  }
  void notice(const std::string& line) override { warning(line); }
  void info(const std::string& line) override {
    if (json_)
      std::cerr << line << "\n" << std::flush;
    else
      output_.write(line + "\n");
  }

 private:
  DriverOutput& output_;
  bool json_;
};

// At least one poll: the time the frame layer waits for an answer by default.
// At most a year: beyond that "no limit" (leave the option out) is meant.
constexpr double TIME_LIMIT_MIN_S = 1;
constexpr double TIME_LIMIT_MAX_S = 365 * 24 * 3600;

// A billion cycles is decades of polling; more is a slip of the keyboard
// (and past 2^64 the number would not even survive the conversion).
constexpr uint64_t CYCLES_MAX = 1000000000;

std::string cycles_check(const std::string& v) {
  const std::size_t first = v.find_first_not_of('0');
  const bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
  // The length test comes before stoull: ten digits make at most 9999999999, which fits, so the
  // conversion cannot throw. Leading zeros are not counted: 0000000000025 has two digits left and
  // is accepted as 25, while 000 has no first non-zero digit and is refused.
  if (digits && first != std::string::npos && v.size() - first <= 10 &&
      std::stoull(v.substr(first)) <= CYCLES_MAX)
    return std::string();
  return "must be a whole number from 1 to " + std::to_string(CYCLES_MAX) + ", not " + v;
}

std::string time_limit_check(const std::string& v) {
  char* end = nullptr;
  // end shows how far the number reached: it stays at the start for abc and stops at the s of 10s,
  // so both are refused. 0.5 is read whole but falls below the minimum.
  const double d = std::strtod(v.c_str(), &end);
  // NaN fails both comparisons, so it is refused with inf and 1e300.
  if (end != v.c_str() && *end == '\0' && d >= TIME_LIMIT_MIN_S && d <= TIME_LIMIT_MAX_S)
    return std::string();
  return "must be a number of seconds from 1 to 31536000 (a year), not " + v;
}

// The site of a poll: the port (or the simulator's), the devices of
// --config (or the scenario's) and the exports the flags ask for.
SiteConfig poll_site(const PollOptions& o, std::unique_ptr<SimLink>& sim) {
  // sim is filled in here but owned by the caller, because the simulator has to go on running
  // after this function returns. It stays null when a port was named.
  SiteConfig site;
  site.tool = "ravo36k poll";
  site.name = o.site;
  // Checked before anything is opened: a bad URL or password file ends the run at once.
  if (auto mqtt = o.mqtt.settings(o.site)) site.exports["mqtt"] = std::move(mqtt);
  site.line = o.line.settings();
  site.port = o.port;
  Json::Value config_root(Json::objectValue);
  std::string config_name = "the default configuration";
  // A file given with --config wins over the scenario's own configuration: the simulator branch
  // below replaces config_root only when no file was named.
  if (!o.config.empty()) {
    config_root = read_json_file(o.config);
    config_name = o.config;
  }
  if (site.port.empty()) {
    SimOptions so;
    so.pacing = !o.no_pacing;
    so.baud = static_cast<unsigned>(site.line.baud);
    so.bits_per_char = bits_per_char(site.line);
    sim = SimLink::start(
        o.scenarios.empty() ? std::vector<std::string>{SimLink::default_scenario()} : o.scenarios,
        so);
    site.port = sim->port_path();
    if (o.config.empty()) {
      config_root = sim->device_configs();
      config_name = "the scenario's configuration";
    }
  }
  site.devices = site_devices(device_configs(config_root, config_name));
  if (o.history.given())
    site.exports["history"] = std::make_shared<HistorySettings>(o.history.settings());
  if (o.http.given()) {
    WebSettings ws = o.http.settings();
    // Checked before ws is moved into the exports; the exception ends the run with exit code 1
    // before run_poll opens the port.
    const std::string problem = host_names_problem(ws);
    if (!problem.empty()) throw std::invalid_argument("--http-host-name: " + problem);
    site.exports["http"] = std::make_shared<HttpSettings>(std::move(ws));
  }
  add_unconfigured_exports(site, tool_exports());
  return site;
}

// What the exports finish within.
constexpr std::chrono::seconds EXPORTS_FINISH{3};

int run_poll(const PollOptions& o) {
  // Declared before the port so that it is destroyed after it: the port may be open on the
  // simulator's pseudo-terminal.
  std::unique_ptr<SimLink> sim;
  const SiteConfig site = poll_site(o, sim);

  SerialPort port(site.port, site.line);
  DriverOutput output(o.driver_log);
  PluginLoader plugin(o.plugin.empty() ? default_plugin_path() : o.plugin);

  PrinterSettings ps;
  ps.json = o.json;
  ps.baud = site.line.baud;
  ps.bits_per_char = static_cast<int>(bits_per_char(site.line));
  CyclePrinter printer(output, ps);
  for (const SiteDevice& d : site.devices) printer.add_device(d);
  PollFront front(printer, site.port);
  PollLog log(output, o.json);
  // The history opens first: a run that fails to start writes nothing into it.
  SiteRun run(site, tool_exports(), port, plugin, output, front, log);
  std::unique_ptr<CaptureWriter> capture;
  if (!o.capture.empty()) capture = std::make_unique<CaptureWriter>(o.capture);
  front.capture_into(capture.get());
  Runtime& runtime = run.runtime();
  // Must come before hand_back_history, because a restored event already uses the stale watch's
  // entry for its device.
  front.watch(runtime);
  if (!o.json)
    output.write("polling " + std::to_string(site.devices.size()) + " device(s) on " + site.port +
                 (sim ? " (simulator)" : "") + "\n");
  run.announce();
  run.hand_back_history();

  catch_stop_signals();
  // A stop signal can now wake the runtime through this object, which belongs to the runtime. Both
  // ways out of runtime.run below therefore clear the pointer before the run is torn down.
  wake_on_stop(&runtime.wake());
  RunLimits limits;
  limits.cycles = o.cycles;
  // Seconds become whole milliseconds: 2.5 gives 2500, and the longest limit gives 31536000000,
  // more than 32 bits hold, hence long long. A limit left out stays 0.
  limits.duration = std::chrono::milliseconds(static_cast<long long>(o.time_limit * 1000));
  RunEnd end;
  try {
    end = runtime.run(limits, &g_stop);
  } catch (...) {
    // The same closing steps as on the normal way out, except that the summary is skipped once the
    // output has failed. The exports still get their time to finish before the error goes on to
    // the callback.
    wake_on_stop(nullptr);
    if (!output.failed()) printer.summary(runtime);
    run.finish(EXPORTS_FINISH);
    throw;
  }
  wake_on_stop(nullptr);
  printer.summary(runtime);
  run.finish(EXPORTS_FINISH);
  // Null when the run keeps no history. With 12 stored, 3 left out and 2 lost to a full disk the
  // line reads: 12 record(s) stored, 3 left out by --history-every, 2 lost while the disk was
  // full. Pruned and lost records are mentioned only when there are some.
  if (const HistoryRecorder* history = run.history()) {
    const HistoryStatus& st = history->status();
    std::string stored = "history " + history->path() + ": " + std::to_string(st.stored) +
                         " record(s) stored, " + std::to_string(st.skipped) +
                         " left out by --history-every";
    if (st.pruned > 0) stored += ", " + std::to_string(st.pruned) + " old one(s) pruned";
    if (st.lost > 0)
      stored += ", " + std::to_string(st.lost) + " lost while " +
                (st.disk_full ? "the disk was full" : "the history could not be written");
    log.info(stored);
  }
  if (capture) capture->close();
  output.check_log();
  if (end == RunEnd::duration && o.cycles > 0) {
    // Running out of time is a failure only when a number of cycles was asked for as well. The
    // slowest device decides: with 10 asked for and two devices at 10 and 7, the message says only
    // 7 of 10.
    uint64_t fewest = UINT64_MAX;
    for (std::size_t i = 0; i < runtime.size(); ++i)
      fewest = std::min(fewest, runtime.completed(i));
    throw ToolError("port " + site.port + ": only " + std::to_string(fewest) + " of " +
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
  // A port replaces the simulator, so naming a scenario with it is a usage error, as is
  // --no-pacing further down.
  port->excludes(scenario);
  cmd->add_option("--config", o->config,
                  "Device configuration: a JSON object, or an array of objects for several "
                  "devices on one port")
      ->type_name("FILE");
  cmd->add_option("--cycles", o->cycles, "Stop after N completed cycles of every device")
      ->type_name("N")
      ->check(cycles_check);
  cmd->add_option(
         "--time-limit", o->time_limit,
         "Stop after this many seconds (1 to 31536000); with --cycles, not reaching N is a "
         "failure")
      ->type_name("SECONDS")
      ->check(time_limit_check);
  cmd->add_flag("--json", o->json, "One JSON object per completed cycle, nothing else on stdout");
  add_plugin_options(*cmd, o->driver_log, o->plugin);
  o->history.add(*cmd);
  cmd->add_option("--capture", o->capture,
                  "Write every frame sent and received, with time and direction, to this file "
                  "as JSON lines (for decode --file and sim --replay)")
      ->type_name("FILE");
  o->http.add(*cmd);
  cmd->add_option("--site", o->site,
                  "The site's name in exported data (default: this machine's host name)")
      ->type_name("NAME");
  add_line_options(*cmd, o->line);
  cmd->add_flag("--no-pacing", o->no_pacing,
                "Simulator answers at once instead of at the line speed")
      ->excludes(port);
  o->mqtt.add(*cmd);
  // o is captured by value so that the options outlive this function; exit_code is the caller's
  // and must last until parsing is over. The parser calls this from within app.parse, so a failed
  // run is dealt with here and does not reach main's handlers, which return 2 for a usage error.
  cmd->callback([o, &exit_code] {
    try {
      exit_code = run_poll(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k poll: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
