// What would keep the HTTP export from starting, found before it starts, so
// that `serve --check` and the start of `serve` refuse such a site with the
// member to mend: a password file that cannot be used, an address that
// cannot be listened on.
#pragma once

#include <string>
#include <vector>

#include "web/web_settings.h"

struct WebStartProblem {
  std::string member;  // of the "http" section: "password_file" or "listen"
  std::string what;
};

std::vector<WebStartProblem> web_start_problems(const WebSettings& settings);

// "" when a TCP socket can be bound to host:port now (port 0: always);
// otherwise why not, e.g. "127.0.0.1:8080 is in use by another program".
std::string listen_problem(const std::string& host, unsigned port);
