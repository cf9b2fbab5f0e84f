// `ravo36k scan --port DEV`: finds the power systems on a line, at which
// address and in which protocol version they answer, with nothing but the
// read-only "get protocol version" and "get device address" commands.
#pragma once

namespace CLI {
class App;
}

void add_scan_command(CLI::App& app, int& exit_code);
