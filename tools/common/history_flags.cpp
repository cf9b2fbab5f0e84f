/*
 * Binds --history and each row of HISTORY_OPTIONS directly to the caller's HistoryPolicy, which
 * must therefore outlive the parsing.
 */
#include "tools/common/history_flags.h"

#include <CLI/CLI.hpp>
#include <string>

void add_history_flags(CLI::App& cmd, HistoryPolicy& policy) {
  auto* file = cmd.add_option("--history", policy.file,
                              "Store the records the driver saves in this SQLite file (see "
                              "--history-every), and hand the newest of each device back to "
                              "it at start")
                   ->type_name("FILE.db");
  // A fresh policy supplies the defaults shown in the help, whatever `policy` already holds.
  const HistoryPolicy defaults;
  for (const HistoryOption& o : HISTORY_OPTIONS)
    cmd.add_option(o.flag, policy.*o.member,
                   std::string(o.help) + " (default " + std::to_string(defaults.*o.member) + ")")
        ->type_name(o.type_name)
        ->check(CLI::Range(o.low, o.high))
        ->needs(file);
}
