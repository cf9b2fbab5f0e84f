// `ravo36k poll`: polls a power system on a real serial port, or the
// built-in simulator, through the plug-in, and prints every completed cycle.
#pragma once

namespace CLI {
class App;
}

void add_poll_command(CLI::App& app, int& exit_code);
