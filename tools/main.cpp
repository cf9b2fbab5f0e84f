// ravo36k: the command-line tool around the ravo36k_419 driver plug-in.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <string>

#include "site/output_check.h"
#include "tools/control/control_command.h"
#include "tools/decode/decode_command.h"
#include "tools/history/history_command.h"
#include "tools/poll/poll_command.h"
#include "tools/record/record_command.h"
#include "tools/scan/scan_command.h"
#include "tools/serve/serve_command.h"
#include "tools/sim/sim_command.h"

int main(int argc, char** argv) {
  // A reader that went away (a closed pipe, a dropped HTTP or MQTT peer)
  // is a failed write the caller reports, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "ravo36k: poll a 48 V DC power system through the ravo36k_419 driver plug-in, "
      "find the systems on a line, run its simulator, decode frames and records, send control "
      "commands"};
  app.require_subcommand(1);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("ravo36k: ") + e.what() + " (see --help)\n";
  });
  int exit_code = 0;
  add_poll_command(app, exit_code);
  add_serve_command(app, exit_code);
  add_sim_command(app, exit_code);
  add_decode_command(app, exit_code);
  add_record_command(app, exit_code);
  add_history_command(app, exit_code);
  add_control_command(app, exit_code);
  add_scan_command(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  if (exit_code == 0) {
    const std::string failure = stdout_failure();
    if (!failure.empty()) {
      const auto used = app.get_subcommands();
      std::cerr << "ravo36k" << (used.empty() ? "" : " " + used.front()->get_name()) << ": "
                << failure << std::endl;
      return 1;
    }
  }
  return exit_code;
}
