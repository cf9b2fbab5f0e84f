/*
 * Registers the `sim` subcommand and runs it: the parsed options choose either a replay of a
 * capture or a simulation of scenarios, each answering on a pseudo-terminal. Both ways compute the
 * line settings, block the stop signals, start the answering side, make the link and only then
 * announce the path, so a script that reads the path finds everything in place. The run then waits
 * for a stop and prints a summary on standard error. Failures travel as exceptions to the
 * command's callback, which turns them into exit code 1.
 */
#include "tools/sim/sim_command.h"

#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/serial_port.h"
#include "site/output_check.h"
#include "site/tool_error.h"
#include "tools/common/line_options.h"
#include "tools/common/sim_link.h"
#include "tools/common/stop_signal.h"
#include "tools/sim/port_link.h"
#include "tools/sim/replay_server.h"

namespace {

struct SimCommandOptions {
  std::vector<std::string> scenarios;
  std::string replay;
  std::string link;
  bool no_pacing = false;
  LineOptions line;
};

// SIGINT and SIGTERM blocked in this thread and every thread it starts from
// here on; they are taken only where the run waits for them.
struct BlockedStops {
  sigset_t stops{};
  // The mask from before the block, put back at the end and lent to the replay as the mask to wait
  // with.
  sigset_t before{};
  BlockedStops() {
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
  }
  ~BlockedStops() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

void announce(const std::string& path, const std::string& what, const std::string& link) {
  // First, alone, for scripts; one that never gets it would wait for nothing.
  std::cout.flush();
  if (!write_all(stdout, path + "\n")) throw ToolError(write_failure("standard output", errno));
  std::cerr << "ravo36k sim: " << what << " on " << path
            << (link.empty() ? "" : " (link " + link + ")") << "; Ctrl-C ends" << std::endl;
}

int run_sim(const SimCommandOptions& o) {
  const SerialSettings line = o.line.settings();
  const unsigned bits = bits_per_char(line);
  catch_stop_signals();
  // Must come before anything that starts a thread, since a new thread inherits the mask of the
  // one that creates it.
  BlockedStops blocked;
  if (!o.replay.empty()) {
    ReplayOptions ro;
    ro.pacing = !o.no_pacing;
    ro.baud = static_cast<unsigned>(line.baud);
    ro.bits_per_char = bits;
    ReplayServer server(o.replay, ro);
    // Declared after the server, so it is destroyed first, while the pseudo-terminal it points to
    // is still open.
    PortLink link(o.link, server.slave_path());
    announce(server.slave_path(),
             "replaying " + o.replay + " (" + std::to_string(server.commands_known()) +
                 " different commands)",
             o.link);
    server.serve(&g_stop, &blocked.before);
    std::cerr << "ravo36k sim: " << server.summary() << std::endl;
    return 0;
  }
  SimOptions so;
  so.pacing = !o.no_pacing;
  so.baud = static_cast<unsigned>(line.baud);
  so.bits_per_char = bits;
  const std::vector<std::string> scenarios =
      o.scenarios.empty() ? std::vector<std::string>{SimLink::default_scenario()} : o.scenarios;
  std::unique_ptr<SimLink> sim = SimLink::start(scenarios, so);
  PortLink link(o.link, sim->port_path());
  std::string names;
  for (const auto& s : scenarios) names += (names.empty() ? "" : ", ") + s;
  announce(sim->port_path(), "simulating " + names, o.link);
  int sig = 0;
  // A stop taken before the block shows only in g_stop, and sigwait would then wait for a second
  // one. A stop arriving after the block stays pending, so sigwait returns at once even if it came
  // before this line.
  if (!g_stop) sigwait(&blocked.stops, &sig);
  std::cerr << "ravo36k sim: " << sim->summary() << std::endl;
  return 0;
}

}  // namespace

void add_sim_command(CLI::App& app, int& exit_code) {
  // Shared with the callback, which runs during parsing, after this function has returned.
  // exit_code is held by reference and must live as long.
  auto o = std::make_shared<SimCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "sim",
      "Run the simulator on a new pseudo-terminal until interrupted, for poll --port or any "
      "serial tool; its path is the first line on standard output");
  auto* scenario =
      cmd->add_option("--scenario", o->scenarios,
                      std::string("Scenario: a JSON file or the name of a shipped one; several "
                                  "put several systems on the line (default: ") +
                          SimLink::default_scenario() + ")")
          ->type_name("FILE");
  cmd->add_option("--replay", o->replay, "Answer from a poll --capture file instead of a scenario")
      ->type_name("FILE")
      ->excludes(scenario);
  cmd->add_option("--link", o->link,
                  "Make a symbolic link with this name to the pseudo-terminal (removed at the end)")
      ->type_name("PATH");
  // Bound to no variable: giving it changes nothing.
  cmd->add_flag("--pty",
                "Serve on a new pseudo-terminal (the only way it serves; accepted for scripts)");
  cmd->add_flag("--no-pacing", o->no_pacing, "Answer at once instead of at the line speed");
  add_line_options(*cmd, o->line, " for the pacing");
  cmd->callback([o, &exit_code] {
    try {
      exit_code = run_sim(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k sim: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
