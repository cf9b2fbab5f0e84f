#include "tools/serve/serve_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_loader.h"
#include "host/port_supervisor.h"
#include "host/reconnecting_port.h"
#include "host/runtime.h"
#include "site/driver_output.h"
#include "site/history_recorder.h"
#include "site/plugin_path.h"
#include "site/site_config.h"
#include "site/site_run.h"
#include "site/tool_error.h"
#include "tools/common/export_table.h"
#include "tools/common/plugin_options.h"
#include "tools/common/stop_signal.h"
#include "tools/serve/serve_listener.h"
#include "tools/serve/serve_log.h"
#include "tools/serve/serve_notify.h"
#include "tools/serve/serve_signals.h"

namespace {

// SIGHUP, SIGUSR1 and SIGUSR2 wake the loop; they are answered at the end of
// that turn, not at the next supervision look.
class ServiceSignalWatch : public RuntimeListener {
 public:
  explicit ServiceSignalWatch(std::function<void()> answer) : answer_(std::move(answer)) {}
  void cycle_completed(const CycleReport&) override {}
  void turn_done() override {
    if (g_hangup || g_user1 || g_user2) answer_();
  }

 private:
  std::function<void()> answer_;
};

struct ServeOptions {
  std::string site;
  bool check = false;
  bool verbose = false;
  std::string plugin;
  std::string driver_log;
};

// How often the loop looks at the port, the status and the watchdog; the
// look may come early or late to share the wake-up of the line's offer each second.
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

// What the exports finish within: the stop stays within a second.
constexpr std::chrono::milliseconds EXPORTS_FINISH{500};

int serve(const SiteConfig& site, const ServeOptions& o, ServeLog& log) {
  // First: a signal during the start (the plug-in, the history) neither
  // kills the process nor is lost. SIGHUP reopens the driver log.
  catch_stop_signals(false);
  std::vector<std::string> names;
  for (const SiteDevice& d : site.devices) names.push_back(d.name);
  DriverOutput output(o.driver_log);
  PluginLoader plugin(o.plugin.empty() ? default_plugin_path() : o.plugin);

  ReconnectingPort port(site.port, site.line);
  ServeListener listener(log, names, site.port);
  ServeSiteLog site_log(log);
  std::unique_ptr<SiteRun> made;
  try {
    made =
        std::make_unique<SiteRun>(site, tool_exports(), port, plugin, output, listener, site_log);
  } catch (const ExportStartError& e) {
    // The address taken since the check, say: as much the site's problem.
    log.write(LogPriority::error,
              "ravo36k serve: " + site.file + ": \"" + e.kind() + "\": " + e.what());
    log.write(LogPriority::info, "stopped: the site cannot be served as it stands");
    return EXIT_NOT_CONFIGURED;
  }
  SiteRun& run = *made;
  Runtime& runtime = run.runtime();
  listener.watch(runtime);
  listener.keep_history(run.history());
  run.hand_back_history();

  log.write(LogPriority::info, "serving " + devices_text(site.devices.size()) + " on " + site.port +
                                   " (" + std::to_string(site.line.baud) + " bit/s, parity " +
                                   parity_name(site.line.parity) + ") from " + site.file);
  PortSupervisor supervisor(port, runtime, listener);
  supervisor.start();
  run.announce();

  ServiceNotifier notifier;
  notifier.ready(listener.status(runtime, port));

  // Timers of the same loop: they run while a command waits for its answer.
  runtime.every(
      SUPERVISION_PERIOD,
      [&] {
        supervisor.tick();
        const std::string now = listener.status(runtime, port);
        notifier.status(now);
        notifier.loop_alive();
        answer_service_signals(log, output, now);
      },
      SUPERVISION_SLACK);
  ServiceSignalWatch signals(
      [&] { answer_service_signals(log, output, listener.status(runtime, port)); });
  runtime.subscribe(signals);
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
  const std::string end = listener.status(runtime, port);
  notifier.stopping(end);
  run.finish(EXPORTS_FINISH);
  std::string stored;
  if (const HistoryRecorder* history = run.history()) {
    stored = "; " + history->summary();
  }
  log.write(LogPriority::info,
            std::string(failure.empty() ? "stopped by a signal: " : "stopped by a failure: ") +
                end + stored);
  return failure.empty() ? 0 : 1;
}

int run_serve(const ServeOptions& o, ServeLog& log) {
  SiteConfig site;
  try {
    site = load_site_config(o.site, tool_exports());
    site.tool = "ravo36k serve";
  } catch (const SiteError& e) {
    for (const std::string& line : e.problems())
      log.write(LogPriority::error, "ravo36k serve: " + line);
    return EXIT_NOT_CONFIGURED;
  }
  const std::vector<std::string> problems = site_start_problems(site, tool_exports());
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
    ServeLog log(o->verbose);
    try {
      exit_code = run_serve(*o, log);
    } catch (const std::exception& e) {
      log.write(LogPriority::error, std::string("ravo36k serve: ") + e.what());
      exit_code = 1;
    }
  });
}
