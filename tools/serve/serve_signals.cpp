#include "tools/serve/serve_signals.h"

#include "tools/common/stop_signal.h"

void answer_service_signals(ServeLog& log, DriverOutput& output, const std::string& status) {
  if (g_hangup) {
    g_hangup = 0;
    const std::string problem = output.reopen_log();
    const std::string done = output.log_path().empty()
                                 ? "no driver log to reopen"
                                 : "driver log " + output.log_path() + " reopened";
    if (!problem.empty())
      log.write(LogPriority::warning, "SIGHUP: " + problem);
    else
      log.write(LogPriority::notice,
                "SIGHUP: " + done + "; the site file is read at start only: restart to apply it");
  }
  if (g_user1) {
    g_user1 = 0;
    log.write(LogPriority::info, "SIGUSR1: " + status);
  }
  if (g_user2) {
    g_user2 = 0;
    log.write(LogPriority::notice, "SIGUSR2: ignored");
  }
}
