/*
 * Runs a long-lived polling service for the devices of one serial line, described by a site file.
 * The file is loaded and checked first; after that the history, the port, the listener and the
 * runtime are built, the devices are added, and the optional web and MQTT exports subscribe to the
 * same runtime. One loop then drives the polling and a periodic look at port, status and watchdog
 * until a stop signal or an exception ends it. The objects hold references to one another, so
 * their order of declaration matters: later ones are destroyed first.
 */
#include "tools/serve/serve_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_loader.h"
#include "host/port_supervisor.h"
#include "host/reconnecting_port.h"
#include "host/runtime.h"
#include "site/cycle_printer.h"
#include "site/device_config.h"
#include "site/driver_output.h"
#include "site/history_policy.h"
#include "site/history_recorder.h"
#include "site/plugin_path.h"
#include "site/tool_error.h"
#include "tools/common/plugin_options.h"
#include "tools/common/stop_signal.h"
#include "tools/serve/serve_listener.h"
#include "tools/serve/serve_log.h"
#include "tools/serve/serve_notify.h"
#include "tools/serve/serve_signals.h"
#include "tools/serve/site_check.h"
#include "tools/serve/site_config.h"
#include "web/web_site.h"
#ifdef RAVO_HAVE_MQTT
#include "tools/common/mqtt_link.h"
#endif

namespace {

struct ServeOptions {
  std::string site;
  bool check = false;
  bool verbose = false;
  // Empty means the default plug-in path.
  std::string plugin;
  std::string driver_log;
};

// How often the loop looks at the port, the status and the watchdog; the
// look may come early to share the wake-up of the line's offer each second.
constexpr std::chrono::milliseconds SUPERVISION_PERIOD{1000};
constexpr std::chrono::milliseconds SUPERVISION_SLACK{500};

const char* parity_name(SerialSettings::Parity p) {
  switch (p) {
    case SerialSettings::Parity::odd:
      return "odd";
    case SerialSettings::Parity::even:
      return "even";
    case SerialSettings::Parity::none:
      break;
  }
  return "none";
}

std::string devices_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " device" : " devices");
}

// Returns null when the site has no "history" section; callers test the pointer. The recorder
// keeps a reference to log through its callback, so log must outlive it.
std::unique_ptr<HistoryRecorder> open_history(const SiteConfig& site,
                                              const std::vector<std::string>& names,
                                              ServeLog& log) {
  const Json::Value* h = site.section("history");
  if (!h) return nullptr;
  return std::make_unique<HistoryRecorder>(
      parse_history_section(*h, site.file), names,
      [&log](const std::string& line) { log.write(LogPriority::warning, line); });
}

// The newest record of each device goes back to it before the first cycle.
void restore_history(HistoryRecorder& history, Runtime& runtime, ServeLog& log,
                     const std::vector<std::string>& names) {
  // Index i means the same device in runtime, names and history, because all three follow the
  // order of site.devices.
  for (std::size_t i = 0; i < runtime.size(); ++i) {
    HistoryEntry e;
    if (!history.newest(i, e)) continue;
    // A damaged entry is reported and left alone; the device then starts without its old record
    // and the service goes on.
    if (!e.intact) {
      log.write(LogPriority::warning, names[i] + ": history " + history.path() + " entry " +
                                          std::to_string(e.id) +
                                          " does not decode; not handed back");
      continue;
    }
    // Only a return of 1 counts as restored. Another result is logged as a warning and does not
    // stop the start.
    const int taken = runtime.restore(i, reinterpret_cast<const unsigned char*>(e.record.data()),
                                      static_cast<unsigned>(e.record.size()));
    log.write(taken == 1 ? LogPriority::info : LogPriority::warning,
              names[i] + ": history " + history.path() + " entry " + std::to_string(e.id) +
                  " (saved " + e.time + ")" + (taken == 1 ? " restored" : " not taken back"));
  }
}

// Returns 0 after a stop signal, 1 when the loop threw, and EXIT_NOT_CONFIGURED when building the
// web or MQTT export fails with the error caught there. Other exceptions from the start pass to
// the caller.
int serve(const SiteConfig& site, const ServeOptions& o, ServeLog& log) {
  // First: a signal during the start (the plug-in, the history) neither
  // kills the process nor is lost. SIGHUP reopens the driver log.
  catch_stop_signals(false);
  std::vector<std::string> names;
  for (const auto& d : site.devices) names.push_back(history_name(d));
  DriverOutput output(o.driver_log);
  PluginLoader plugin(o.plugin.empty() ? default_plugin_path() : o.plugin);
  std::unique_ptr<HistoryRecorder> history = open_history(site, names, log);

  ReconnectingPort port(site.port, site.line);
  ServeListener listener(log, names, history.get(), site.port);
  Runtime runtime(port, listener);
  // The runtime needs the listener in its constructor, so the listener learns of the runtime only
  // afterwards.
  listener.watch(runtime);
  // Devices are numbered from 1 when added, while names and the history count them from 0.
  for (std::size_t i = 0; i < site.devices.size(); ++i)
    runtime.add(plugin.create(), static_cast<unsigned>(i + 1), site.devices[i]);
  if (history) restore_history(*history, runtime, log, names);

  log.write(LogPriority::info, "serving " + devices_text(site.devices.size()) + " on " + site.port +
                                   " (" + std::to_string(site.line.baud) + " bit/s, parity " +
                                   parity_name(site.line.parity) + ") from " + site.file);
  PortSupervisor supervisor(port, runtime, listener);
  supervisor.start();
  // The exports: each from its section, a listener of the same runtime.
  // One site name for every export: the MQTT section's "site" when it gives one.
  std::string site_name = machine_site_name();
#ifdef RAVO_HAVE_MQTT
  // Read ahead of the MQTT session below, because the web site takes the name in its constructor
  // and is built first.
  if (const Json::Value* m = site.section("mqtt")) {
    const MqttSettings ms = parse_mqtt_section(*m, site.file);
    if (!ms.site.empty()) site_name = ms.site;
  }
#endif
  std::unique_ptr<WebSite> web;
  if (const Json::Value* http = site.section("http")) {
    const WebSettings ws = web_settings_from_json(*http);
    try {
      web = std::make_unique<WebSite>(ws, site_name, site.devices,
                                      history ? history->path() : std::string());
    } catch (const std::runtime_error& e) {
      // The address taken since the check, say: as much the site's problem.
      log.write(LogPriority::error, "ravo36k serve: " + site.file + ": \"http\": " + e.what());
      log.write(LogPriority::info, "stopped: the site cannot be served as it stands");
      return EXIT_NOT_CONFIGURED;
    }
    runtime.subscribe(web->listener());
    // The callback captures the web pointer by reference, so web has to stay in place while the
    // history can report changes.
    if (history)
      history->on_change(
          [&web](const HistoryStatus& s) { web->history_changed(s.writing, s.stored, s.lost); });
    const std::string warning = web_settings_warning(ws);
    if (!warning.empty()) log.write(LogPriority::warning, warning);
    log.write(LogPriority::info, "http: serving " + web->url());
  }
#ifdef RAVO_HAVE_MQTT
  // The published record is the one `poll --json` prints.
  PrinterSettings ps;
  ps.json = true;
  ps.baud = site.line.baud;
  // Start bit, eight data bits and stop bit make 10; a parity bit makes 11.
  ps.bits_per_char = site.line.parity == SerialSettings::Parity::none ? 10 : 11;
  // Declared ahead of the MQTT session, whose callback uses it by reference, so that it is
  // destroyed after the session.
  CyclePrinter json(output, ps);
  for (const auto& d : site.devices) json.add_device(d);
  std::unique_ptr<MqttSession> mqtt;
  if (const Json::Value* m = site.section("mqtt")) {
    try {
      mqtt = std::make_unique<MqttSession>(
          parse_mqtt_section(*m, site.file), site.devices,
          [&json](const CycleReport& r) { return json.json_text(r); }, runtime,
          [&log](const std::string& line) { log.write(LogPriority::notice, "mqtt: " + line); });
    } catch (const MqttSettingsError& e) {
      log.write(LogPriority::error, "ravo36k serve: " + site.file + ": \"mqtt\": " + e.what());
      log.write(LogPriority::info, "stopped: the site cannot be served as it stands");
      return EXIT_NOT_CONFIGURED;
    }
    runtime.subscribe(mqtt->listener());
    if (web)  // the refusals as a metric beside the site's own
      mqtt->publisher().set_refused_listener(
          [&web](const std::map<std::string, uint64_t>& r) { web->mqtt_refused_changed(r); });
  }
#endif

  // Readiness is announced only here, with the port supervised, the history handed back and the
  // exports built: the early returns above leave without it.
  ServiceNotifier notifier;
  notifier.ready(listener.status(runtime, port));

  // Timers of the same loop: they run while a command waits for its answer.
  runtime.every(
      SUPERVISION_PERIOD,
      [&] {
        // The tick comes before the status, so the text describes the port as the tick left it.
        supervisor.tick();
        const std::string now = listener.status(runtime, port);
        notifier.status(now);
        // Sent from the loop itself, so a loop that hangs also stops the sign of life.
        notifier.loop_alive();
        answer_service_signals(log, output, now);
      },
      SUPERVISION_SLACK);
  // Lets a stop signal wake the loop out of its wait. The pointer comes from the runtime, so it is
  // taken back after the loop, before the runtime is destroyed.
  wake_on_stop(&runtime.wake());
  std::string failure;
  try {
    runtime.run({}, &g_stop);
  } catch (const std::exception& e) {
    // A way out too: the stop line below still says what was done.
    failure = e.what();
    log.write(LogPriority::error, "ravo36k serve: " + failure);
  }
  wake_on_stop(nullptr);
  // Read once and used for both the service manager and the last log line, so the two agree.
  const std::string end = listener.status(runtime, port);
  notifier.stopping(end);
#ifdef RAVO_HAVE_MQTT
  // Devices marked offline; the stop stays within a second.
  if (mqtt) log.write(LogPriority::info, mqtt->finish(std::chrono::milliseconds(500)));
#endif
  std::string stored;
  if (history) {
    const uint64_t n = history->saved();
    stored = "; " + std::to_string(n) + (n == 1 ? " record" : " records") + " stored";
  }
  log.write(LogPriority::info,
            std::string(failure.empty() ? "stopped by a signal: " : "stopped by a failure: ") +
                end + stored);
  return failure.empty() ? 0 : 1;
}

// Both checks run ahead of --check, so "good" means the file passed the same tests a real start
// makes at this point. Each check logs its whole list of problems, one line apiece, so a file can
// be mended in one go.
int run_serve(const ServeOptions& o, ServeLog& log) {
  SiteConfig site;
  try {
    site = load_site_config(o.site);
  } catch (const SiteError& e) {
    for (const std::string& line : e.problems())
      log.write(LogPriority::error, "ravo36k serve: " + line);
    return EXIT_NOT_CONFIGURED;
  }
  const std::vector<std::string> problems = site_start_problems(site);
  if (!problems.empty()) {
    for (const std::string& line : problems)
      log.write(LogPriority::error, "ravo36k serve: " + line);
    return EXIT_NOT_CONFIGURED;
  }
  if (o.check) {
    log.write(LogPriority::info,
              o.site + ": good: " + devices_text(site.devices.size()) + " on " + site.port);
    return 0;
  }
  return serve(site, o, log);
}

}  // namespace

void add_serve_command(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<ServeOptions>();
  CLI::App* cmd = app.add_subcommand(
      "serve",
      "Poll the devices of one serial line for as long as it runs, as the systemd service "
      "ravo36k@SITE does: the port and the devices come from a site file, a lost port is "
      "reopened, lines are made for the journal. Exit code 6: the site file cannot be used");
  cmd->add_option("site", o->site,
                  "Site file: {\"port\": \"/dev/ttyUSB0\", \"devices\": [{\"address\": 1}]}, "
                  "with \"baud\", \"parity\", \"history\", \"mqtt\" and \"http\" optional")
      ->type_name("SITE.json")
      ->required();
  cmd->add_flag("--check", o->check, "Only check the site file: exit 0 when good, 6 when not");
  cmd->add_flag("--verbose", o->verbose, "A line per completed cycle of each device");
  add_plugin_options(*cmd, o->driver_log, o->plugin);
  cmd->callback([o, &exit_code] {
    // Made here and not earlier, since verbose is known only after parsing.
    ServeLog log(o->verbose);
    try {
      exit_code = run_serve(*o, log);
    } catch (const std::exception& e) {
      // An exception that got past run_serve becomes one log line and exit code 1 instead of
      // ending the process.
      log.write(LogPriority::error, std::string("ravo36k serve: ") + e.what());
      exit_code = 1;
    }
  });
}
