// Any bytes as an HTTP request to the site's routes, without a socket: the
// method, the path, the query and the Authorization header, one a line. The
// first byte chooses the routes with or without a password file, so that both
// the login and what lies behind it are reached.
#include <crypt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "web/http_routes.h"

namespace {

struct Site {
  Site() : state("fuzz", "/nonexistent/ravo36k-fuzz.db"), exporter(state, [] { return 1.7e9; }) {
    DeviceView d;
    d.name = "power system 1";
    d.has_dc = true;
    state.add_device(d);
    open.reset(new HttpRoutes(settings, state, exporter, PasswordFile(), pages()));
    // One user, "site" with the password "secret", hashed at the cheapest cost.
    const std::string file = "/tmp/ravo36k-fuzz-http-" + std::to_string(getpid()) + ".pw";
    crypt_data data{};
    const char* hash = crypt_r("secret", "$5$rounds=1000$fuzzsalt$", &data);
    std::ofstream(file) << "site:" << (hash ? hash : "$5$x") << "\n";
    guarded.reset(new HttpRoutes(settings, state, exporter, PasswordFile(file), pages()));
    std::remove(file.c_str());
  }
  static std::vector<PageFile> pages() {
    return {{"/", "text/html; charset=utf-8", "<html></html>"},
            {"/app.js", "text/javascript; charset=utf-8", "0;"}};
  }
  WebSettings settings;
  SiteState state;
  WebExport exporter;
  std::unique_ptr<HttpRoutes> open, guarded;
};

std::string next_line(const std::string& text, std::size_t& at) {
  if (at >= text.size()) return "";
  std::size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  const std::string line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Site site;
  if (size == 0 || size > 16384) return 0;  // civetweb bounds a request's head likewise
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  HttpRequest r;
  r.method = next_line(text, at);
  r.path = next_line(text, at);
  r.query = next_line(text, at);
  r.authorization = next_line(text, at);
  const HttpAnswer a = ((data[0] & 1) ? site.guarded : site.open)->answer(r);
  if (a.status < 200 || a.status > 599 || a.type.empty()) __builtin_trap();
  return 0;
}
