// Any bytes as an HTTP request to the site's server, answered without a
// socket: the method, the path, the query, the Authorization header and the
// Host header, one a line (no Host line: 127.0.0.1). The first byte chooses
// the server with or without a password file, so that both the login and
// what lies behind it are reached.
#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "web/http_server.h"

namespace {

// The page's files, as small stand-ins in a directory of the fuzzer's own.
std::string make_www() {
  const std::string dir = "/tmp/ravo36k-fuzz-www-" + std::to_string(getpid());
  ::mkdir(dir.c_str(), 0700);
  for (const char* f : {"index.html", "app.js", "style.css", "uPlot.iife.min.js", "uPlot.min.css"})
    std::ofstream(dir + "/" + f) << "0;";
  return dir;
}

struct Site {
  Site() : state("fuzz", "/nonexistent/ravo36k-fuzz.db"), exporter(state, [] { return 1.7e9; }) {
    SiteDevice device;
    device.name = "power system 1";
    device.has_dc = true;
    DeviceView d;
    d.site = std::make_shared<const SiteDevice>(device);
    state.add_device(d);
    settings.host = "127.0.0.1";
    settings.port = 0;  // any free port: the server listens, but is never called
    const std::string www = make_www();
    open.reset(new HttpServer(settings, state, exporter, www));
    // One user, "site" with the password "secret", hashed at the cheapest cost.
    const std::string file = "/tmp/ravo36k-fuzz-http-" + std::to_string(getpid()) + ".pw";
    crypt_data data{};
    const char* hash = crypt_r("secret", "$5$rounds=1000$fuzzsalt$", &data);
    std::ofstream(file) << "site:" << (hash ? hash : "$5$x") << "\n";
    WebSettings guarded_settings = settings;
    guarded_settings.password_file = file;
    guarded.reset(new HttpServer(guarded_settings, state, exporter, www));
    std::remove(file.c_str());
  }
  WebSettings settings;
  SiteState state;
  WebExport exporter;
  std::unique_ptr<HttpServer> open, guarded;
};

std::string next_line(const std::string& text, std::size_t& at) {
  if (at >= text.size()) return "";
  std::size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  const std::string line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

// "a=1&b=2" as the server's parameter list, still URL-encoded.
QueryParams params_of(const std::string& query) {
  QueryParams out;
  std::size_t at = 0;
  while (at < query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Site site;
  if (size == 0 || size > 32768) return 0;  // the server bounds a request's head likewise
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  HttpRequest r;
  r.method = next_line(text, at);
  r.path = next_line(text, at);
  r.params = params_of(next_line(text, at));
  r.authorization = next_line(text, at);
  r.host = at < text.size() ? next_line(text, at) : "127.0.0.1";
  r.clean = text.find('\0') == std::string::npos;
  HttpReply a;
  try {
    a = ((data[0] & 1) ? site.guarded : site.open)->answer(r);
  } catch (const std::exception&) {
    return 0;  // the server's callback answers 500 with the reason, as it must for any throw
  }
  if (a.status < 200 || a.status > 599 || a.type.empty()) __builtin_trap();
  return 0;
}
