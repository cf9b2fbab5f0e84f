/*
 * Binds two options to strings of the caller, which must outlive the parse; an option that is not
 * given leaves its string as it was.
 */
#include "tools/common/plugin_options.h"

#include <CLI/CLI.hpp>

void add_plugin_options(CLI::App& cmd, std::string& driver_log, std::string& plugin) {
  cmd.add_option("--driver-log", driver_log,
                 "Write the plug-in's diagnostic lines to this file (default: dropped)")
      ->type_name("FILE");
  cmd.add_option("--plugin", plugin,
                 "The driver plug-in to load (default: ravo36k_419.so beside this program, "
                 "then the installed one)")
      ->type_name("PATH");
}
