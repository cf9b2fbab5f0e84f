// `ravo36k scan --port DEV`: which systems answer on a line, at which
// address and in which protocol version. Sends nothing but the two read-only
// commands "get protocol version" (4FH) and "get device address" (50H).
#pragma once

namespace CLI {
class App;
}

void add_scan_command(CLI::App& app, int& exit_code);
