// `ravo36k sim [--scenario F...] [--replay CAPTURE] [--link PATH]`: the
// simulator (or a replay of a capture) on a new pseudo-terminal until
// interrupted; its path is the first line on standard output.
#pragma once

namespace CLI {
class App;
}

void add_sim_command(CLI::App& app, int& exit_code);
