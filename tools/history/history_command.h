// `ravo36k history FILE.db [--last N | --since T --until T] [--json | --csv]
// [--id N [--out FILE]]`: what `poll --history` stored, one line (or CSV row)
// per record, or one record field by field.
#pragma once

namespace CLI {
class App;
}

void add_history_command(CLI::App& app, int& exit_code);
