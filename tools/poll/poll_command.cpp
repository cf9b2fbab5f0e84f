#include "tools/poll/poll_command.h"

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_loader.h"
#include "host/runtime.h"
#include "host/serial_port.h"
#include "site/cycle_printer.h"
#include "site/device_config.h"
#include "site/driver_output.h"
#include "site/history_recorder.h"
#include "tools/common/capture.h"
#include "tools/common/line_options.h"
#ifdef RAVO_HAVE_MQTT
#include "tools/common/mqtt_link.h"
#endif
#include "site/plugin_path.h"
#include "site/silent_line.h"
#include "site/stale_watch.h"
#include "site/tool_error.h"
#include "tools/common/plugin_options.h"
#include "tools/common/sim_link.h"
#include "tools/common/stop_signal.h"
#include "web/web_site.h"

namespace {

struct PollOptions {
  std::string port;
  std::vector<std::string> scenarios;
  std::string config;
  std::string plugin;
  std::string driver_log;
  HistoryPolicy history;
  std::string capture;
  std::string http;
  std::string http_password_file;
  std::string http_tls_certificate;
  std::string http_tls_key;
  bool http_plain = false;
  std::vector<std::string> http_host_names;
  std::string site;
  uint64_t cycles = 0;
  double time_limit = 0;
  bool json = false;
  bool no_pacing = false;
  LineOptions line;
#ifdef RAVO_HAVE_MQTT
  MqttCliOptions mqtt;
#endif
};

// Hands what the runtime reports to the printer, the history and the capture;
// the exports subscribe to the runtime beside it.
class PollListener : public RuntimeListener {
 public:
  PollListener(CyclePrinter& printer, HistoryRecorder* history, CaptureWriter* capture,
               const std::string& port_path)
      : printer_(printer), history_(history), capture_(capture), silent_(port_path) {}

  // The devices whose data the listener watches for staleness.
  void watch(const Runtime& runtime) {
    runtime_ = &runtime;
    for (std::size_t i = 0; i < runtime.size(); ++i) {
      stale_.add_device();
      silent_.add_device();
    }
  }

  void cycle_completed(const CycleReport& r) override {
    StaleNotice fresh;
    if (stale_.completed(r.device, fresh)) printer_.stale(r.device, fresh);
    printer_.cycle_completed(r);
    if (history_) history_->cycle_completed(r);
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
  void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                     unsigned len) override {
    if (history_) history_->history_saved(device, data_id, record, len);
  }
  void restored(const CycleReport& r) override {
    StaleNotice ignored;
    stale_.completed(r.device, ignored);
    printer_.restored(r, restoring_);
  }
  void line_bytes(std::size_t device, bool sent, const unsigned char* bytes,
                  std::size_t n) override {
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
    for (std::size_t i = 0; i < runtime_->size(); ++i) {
      StaleNotice n;
      if (stale_.check(i, runtime_->device(i), n)) printer_.stale(i, n);
    }
  }

  RestoredFrom restoring_;  // the entry being handed back

 private:
  CyclePrinter& printer_;
  HistoryRecorder* history_;
  CaptureWriter* capture_;
  const Runtime* runtime_ = nullptr;
  StaleWatch stale_;
  SilentLine silent_;
};

// The newest record of each device goes back to it before the first cycle.
void restore_history(HistoryRecorder& history, Runtime& runtime, PollListener& listener) {
  for (std::size_t i = 0; i < runtime.size(); ++i) {
    HistoryEntry e;
    if (!history.newest(i, e)) continue;
    if (!e.intact) {
      std::cerr << "ravo36k poll: history " << history.path() << ": entry " << e.id << " of "
                << e.device << " does not decode; not handed back" << std::endl;
      continue;
    }
    listener.restoring_ = {history.path(), e.id, e.time};
    const int taken = runtime.restore(i, reinterpret_cast<const unsigned char*>(e.record.data()),
                                      static_cast<unsigned>(e.record.size()));
    if (taken != 1)
      std::cerr << "ravo36k poll: history " << history.path() << ": entry " << e.id << " of "
                << e.device << " (" << e.record.size() << " bytes) was not taken back" << std::endl;
  }
}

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
  if (digits && first != std::string::npos && v.size() - first <= 10 &&
      std::stoull(v.substr(first)) <= CYCLES_MAX)
    return std::string();
  return "must be a whole number from 1 to " + std::to_string(CYCLES_MAX) + ", not " + v;
}

std::string time_limit_check(const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  // NaN fails both comparisons, so it is refused with inf and 1e300.
  if (end != v.c_str() && *end == '\0' && d >= TIME_LIMIT_MIN_S && d <= TIME_LIMIT_MAX_S)
    return std::string();
  return "must be a number of seconds from 1 to 31536000 (a year), not " + v;
}

int run_poll(const PollOptions& o) {
#ifdef RAVO_HAVE_MQTT
  // Checked before anything is opened: a bad URL or password file ends the run at once.
  MqttSettings mqtt_settings;
  if (!o.mqtt.url.empty()) {
    MqttCliOptions mo = o.mqtt;
    mo.site = o.site;
    mqtt_settings = mqtt_settings_from(mo);
    if (!mqtt_settings.password_file.empty()) read_password_file(mqtt_settings.password_file);
  }
#endif
  const SerialSettings line = o.line.settings();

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
    so.bits_per_char = bits_per_char(line);
    sim = SimLink::start(
        o.scenarios.empty() ? std::vector<std::string>{SimLink::default_scenario()} : o.scenarios,
        so);
    port_path = sim->port_path();
    if (o.config.empty()) {
      config_root = sim->device_configs();
      config_name = "the scenario's configuration";
    }
  }
  const std::vector<Json::Value> configs = device_configs(config_root, config_name);

  SerialPort port(port_path, line);
  DriverOutput output(o.driver_log);
  PluginLoader plugin(o.plugin.empty() ? default_plugin_path() : o.plugin);
  // Opened last: a run that fails to start writes nothing into the database.
  std::unique_ptr<HistoryRecorder> history;
  if (!o.history.file.empty()) {
    std::vector<std::string> names;
    for (const auto& c : configs) names.push_back(history_name(c));
    history = std::make_unique<HistoryRecorder>(o.history, names, [](const std::string& line) {
      std::cerr << "ravo36k poll: " << line << std::endl;
    });
  }
  std::unique_ptr<CaptureWriter> capture;
  if (!o.capture.empty()) capture = std::make_unique<CaptureWriter>(o.capture);

  std::unique_ptr<WebSite> web;
  if (!o.http.empty()) {
    WebSettings ws;
    parse_listen(o.http, ws);
    ws.password_file = o.http_password_file;
    ws.tls_certificate = o.http_tls_certificate;
    ws.tls_key = o.http_tls_key;
    ws.plain_http = o.http_plain;
    ws.host_names = o.http_host_names;
    web = std::make_unique<WebSite>(ws, o.site.empty() ? machine_site_name() : o.site, configs,
                                    o.history.file);
    const std::string warning = web_settings_warning(ws);
    if (!warning.empty()) std::cerr << "ravo36k poll: " << warning << std::endl;
  }

  PrinterSettings ps;
  ps.json = o.json;
  ps.baud = line.baud;
  ps.bits_per_char = bits_per_char(line);
  CyclePrinter printer(output, ps);
  PollListener listener(printer, history.get(), capture.get(), port_path);
  if (web && history)
    history->on_change(
        [&web](const HistoryStatus& s) { web->history_changed(s.writing, s.stored, s.lost); });
  Runtime runtime(port, listener);
  if (web) runtime.subscribe(web->listener());
  for (std::size_t i = 0; i < configs.size(); ++i) {
    printer.add_device(configs[i]);
    runtime.add(plugin.create(), static_cast<unsigned>(i + 1), configs[i]);
  }
  listener.watch(runtime);
  if (!o.json)
    output.write("polling " + std::to_string(configs.size()) + " device(s) on " + port_path +
                 (sim ? " (simulator)" : "") + "\n");
  if (web) {
    const std::string serving = "http: serving " + web->url() + "\n";
    if (o.json)
      std::cerr << serving << std::flush;
    else
      output.write(serving);
  }
  if (history) restore_history(*history, runtime, listener);
#ifdef RAVO_HAVE_MQTT
  std::unique_ptr<MqttSession> mqtt;
  if (!o.mqtt.url.empty()) {
    mqtt = std::make_unique<MqttSession>(
        mqtt_settings, configs, [&printer](const CycleReport& r) { return printer.json_text(r); },
        runtime,
        [](const std::string& line) { std::cerr << "ravo36k poll: mqtt: " << line << std::endl; });
    runtime.subscribe(mqtt->listener());
    if (web)  // the refusals as a metric beside the site's own
      mqtt->publisher().set_refused_listener(
          [&web](const std::map<std::string, uint64_t>& r) { web->mqtt_refused_changed(r); });
  }
  const auto mqtt_finish = [&] {
    if (!mqtt) return;
    const std::string line = mqtt->finish() + "\n";
    if (o.json)
      std::cerr << line << std::flush;
    else
      output.write(line);
  };
#else
  const auto mqtt_finish = [] {};
#endif

  catch_stop_signals();
  wake_on_stop(&runtime.wake());
  RunLimits limits;
  limits.cycles = o.cycles;
  limits.duration = std::chrono::milliseconds(static_cast<long long>(o.time_limit * 1000));
  RunEnd end;
  try {
    end = runtime.run(limits, &g_stop);
  } catch (...) {
    wake_on_stop(nullptr);
    if (!output.failed()) printer.summary(runtime);
    mqtt_finish();
    throw;
  }
  wake_on_stop(nullptr);
  printer.summary(runtime);
  mqtt_finish();
  if (history) {
    const HistoryStatus& st = history->status();
    std::string stored = "history " + history->path() + ": " + std::to_string(st.stored) +
                         " record(s) stored, " + std::to_string(st.skipped) +
                         " left out by --history-every";
    if (st.pruned > 0) stored += ", " + std::to_string(st.pruned) + " old one(s) pruned";
    if (!st.writing) stored += ", " + std::to_string(st.lost) + " lost (history stopped)";
    stored += "\n";
    if (o.json)
      std::cerr << stored << std::flush;
    else
      output.write(stored);
  }
  if (capture) capture->close();
  output.check_log();
  if (end == RunEnd::duration && o.cycles > 0) {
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
      ->check(cycles_check);
  cmd->add_option(
         "--time-limit", o->time_limit,
         "Stop after this many seconds (1 to 31536000); with --cycles, not reaching N is a "
         "failure")
      ->type_name("SECONDS")
      ->check(time_limit_check);
  cmd->add_flag("--json", o->json, "One JSON object per completed cycle, nothing else on stdout");
  add_plugin_options(*cmd, o->driver_log, o->plugin);
  auto* history = cmd->add_option("--history", o->history.file,
                                  "Store the records the driver saves in this SQLite file (see "
                                  "--history-every), and hand the newest of each device back to "
                                  "it at start")
                      ->type_name("FILE.db");
  cmd->add_option("--history-every", o->history.every_s,
                  "Store a record per device at most every N seconds, and always the record of a "
                  "cycle where an alarm started or ended or the link came back; 0: every record "
                  "(default 60)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0u, HISTORY_EVERY_MAX))
      ->needs(history);
  cmd->add_option("--history-days", o->history.days,
                  "Prune records older than this many days (default 90)")
      ->type_name("DAYS")
      ->check(CLI::Range(1u, HISTORY_DAYS_MAX))
      ->needs(history);
  cmd->add_option("--history-max-mb", o->history.max_mb,
                  "Prune the oldest records while the file holds more than this many megabytes "
                  "(default 256)")
      ->type_name("MB")
      ->check(CLI::Range(1u, HISTORY_MAX_MB_MAX))
      ->needs(history);
  cmd->add_option("--capture", o->capture,
                  "Write every frame sent and received, with time and direction, to this file "
                  "as JSON lines (for decode --file and sim --replay)")
      ->type_name("FILE");
  auto* http = cmd->add_option("--http", o->http,
                               "Serve the site page, /metrics and /api/ on this address "
                               "(ADDR:PORT or PORT; 127.0.0.1 unless given; port 0 picks a "
                               "free one)")
                   ->type_name("ADDR:PORT");
  cmd->add_option("--http-password-file", o->http_password_file,
                  "Require HTTP basic authentication against this file of user:crypt-hash "
                  "lines (needed for any address but loopback)")
      ->type_name("FILE")
      ->needs(http);
  cmd->add_option("--http-tls-certificate", o->http_tls_certificate,
                  "Serve HTTPS with this PEM certificate (chain); needs --http-tls-key")
      ->type_name("FILE")
      ->needs(http);
  cmd->add_option("--http-tls-key", o->http_tls_key, "The PEM private key of the certificate")
      ->type_name("FILE")
      ->needs(http);
  cmd->add_flag("--http-plain", o->http_plain,
                "Allow plain HTTP on an address other than loopback (a warning at every start)")
      ->needs(http);
  cmd->add_option("--http-host-name", o->http_host_names,
                  "A name this server answers for in a request's Host, besides IP addresses, "
                  "localhost and this machine's name (repeatable)")
      ->type_name("NAME")
      ->needs(http);
  cmd->add_option("--site", o->site,
                  "The site's name in exported data (default: this machine's host name)")
      ->type_name("NAME");
  add_line_options(*cmd, o->line);
  cmd->add_flag("--no-pacing", o->no_pacing,
                "Simulator answers at once instead of at the line speed")
      ->excludes(port);
#ifdef RAVO_HAVE_MQTT
  add_mqtt_options(*cmd, o->mqtt);
#endif
  cmd->callback([o, &exit_code] {
    try {
      exit_code = run_poll(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k poll: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
