/*
 * Tries out what the server will need and returns the problems as text instead of throwing them.
 * The password file is loaded once and dropped, and the address is bound once and released. Both
 * are tried even if the first fails, so one run can report both. The bind result holds for that
 * moment only, since the socket is closed again.
 */
#include "web/web_start_check.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/file_check.h"
#include "web/http_auth.h"

std::string listen_problem(const std::string& host, unsigned port) {
  if (port == 0) return "";
  // Only an IPv6 address contains a colon; the brackets keep its colons apart from the port's in
  // messages, as in [::1]:8080.
  const bool v6 = host.find(':') != std::string::npos;
  const std::string where = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric flags keep getaddrinfo from asking a name server, so a host name fails here at once.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return where + " is not an address of this machine";
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string problem;
  if (fd < 0) {
    problem = "cannot make a socket for " + where + ": " + std::strerror(errno);
  } else {
    // As the server binds: a port left in TIME_WAIT by our own last run is free.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
      // Saved first, because building the message may itself change errno.
      const int err = errno;
      if (err == EADDRINUSE)
        problem = where + " is in use by another program";
      else if (err == EADDRNOTAVAIL)
        problem = where + " is not an address of this machine";
      else if (err == EACCES)
        problem = where + ": this user may not listen on a port below 1024";
      else
        problem = "cannot listen on " + where + ": " + std::strerror(err);
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return problem;
}

std::vector<WebStartProblem> web_start_problems(const WebSettings& settings) {
  std::vector<WebStartProblem> out;
  if (!settings.password_file.empty()) {
    // The file is checked as a file first; only one that passes is parsed.
    const std::string file = plain_file_problem(settings.password_file);
    if (!file.empty()) {
      out.push_back({"password_file", settings.password_file + " " + file});
    } else {
      try {
        // Constructed for its exception alone: the object is discarded, and the text of a throw
        // becomes the problem reported.
        PasswordFile check(settings.password_file);
      } catch (const std::runtime_error& e) {
        out.push_back({"password_file", e.what()});
      }
    }
  }
  const std::string listen = listen_problem(settings.host, settings.port);
  if (!listen.empty()) out.push_back({"listen", listen});
  return out;
}
