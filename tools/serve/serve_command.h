// `ravo36k serve SITE.json`: polls the devices of one serial line for as
// long as it runs, under systemd or on a terminal, through a port that may
// vanish and come back. `ravo36k serve --check SITE.json` only checks the
// site file.
#pragma once

namespace CLI {
class App;
}

// Exit code for a site file that cannot be used: systemd's "not configured".
constexpr int EXIT_NOT_CONFIGURED = 6;

void add_serve_command(CLI::App& app, int& exit_code);
