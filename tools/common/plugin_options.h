// The options of every command that loads the plug-in and runs devices:
// where the plug-in is, and where its diagnostic lines go.
#pragma once

#include <string>

namespace CLI {
class App;
}

// Adds --driver-log and --plugin to `cmd`.
void add_plugin_options(CLI::App& cmd, std::string& driver_log, std::string& plugin);
