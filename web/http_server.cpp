#include "web/http_server.h"

#include <civetweb.h>
#include <json/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "site/json_out.h"
#include "store/history_store.h"
#include "web/history_series.h"
#include "web/metrics_text.h"
#include "web/state_json.h"

namespace {

// The page's files, served from memory: no path from a request ever reaches
// the file system.
const struct {
  const char* path;
  const char* file;
  const char* type;
} PAGE_FILES[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/uPlot.iife.min.js", "uPlot.iife.min.js", "text/javascript; charset=utf-8"},
    {"/uPlot.min.css", "uPlot.min.css", "text/css; charset=utf-8"},
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("http: page file " + path + " is missing");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int send(mg_connection* conn, int status, const char* reason, const std::string& type,
         const std::string& body, const char* extra = "") {
  mg_printf(conn,
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n%sConnection: "
            "close\r\n\r\n",
            status, reason, type.c_str(), body.size(), extra);
  mg_write(conn, body.data(), body.size());
  return status;
}

// The tool's JSON: floats in their shortest exact form, NaN as "NaN".
int send_json(mg_connection* conn, const Json::Value& v) {
  return send(conn, 200, "OK", "application/json", one_line_json(v));
}

int bad_request(mg_connection* conn, const std::string& why) {
  Json::Value e(Json::objectValue);
  e["error"] = why;
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return send(conn, 400, "Bad Request", "application/json", Json::writeString(b, e));
}

std::string query_var(const std::string& query, const char* name) {
  char buf[512];
  const int n = mg_get_var(query.c_str(), query.size(), name, buf, sizeof buf);
  return n >= 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool parse_number(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

}  // namespace

std::string default_www_dir() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "www";
  std::string dir(self, static_cast<std::size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  std::ifstream beside(dir + "/www/index.html");
  if (beside) return dir + "/www";
  return dir + "/../share/ravo36k/www";
}

HttpServer::HttpServer(const WebSettings& settings, SiteState& state, WebExport& exporter,
                       const std::string& www_dir)
    : settings_(settings), state_(state), exporter_(exporter) {
  check_web_settings(settings_);
  if (!settings_.password_file.empty()) passwords_ = PasswordFile(settings_.password_file);
  for (const auto& f : PAGE_FILES)
    files_.push_back({f.path, File{f.type, read_file(www_dir + "/" + f.file)}});

  const bool v6 = settings_.host.find(':') != std::string::npos;
  const std::string listen =
      (v6 ? "[" + settings_.host + "]" : settings_.host) + ":" + std::to_string(settings_.port);
  const char* options[] = {
      "listening_ports", listen.c_str(),      "num_threads", "4",    "request_timeout_ms",
      "10000",           "enable_keep_alive", "no",          nullptr};
  mg_init_library(0);
  mg_callbacks callbacks{};
  // civetweb prints its own errors to stderr; ours say more.
  callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
  ctx_ = mg_start(&callbacks, this, options);
  if (!ctx_) {
    mg_exit_library();
    throw std::runtime_error("http: cannot listen on " + listen +
                             " (address in use or not on this machine)");
  }
  mg_set_request_handler(ctx_, "/", &HttpServer::handle, this);
  mg_server_port ports[4];
  const int count = mg_get_server_ports(ctx_, 4, ports);
  const int port = count > 0 ? ports[0].port : static_cast<int>(settings_.port);
  url_ = "http://" + (v6 ? "[" + settings_.host + "]" : settings_.host) + ":" +
         std::to_string(port) + "/";
}

HttpServer::~HttpServer() {
  if (ctx_) {
    mg_stop(ctx_);
    mg_exit_library();
  }
}

int HttpServer::handle(mg_connection* conn, void* self) {
  try {
    return static_cast<HttpServer*>(self)->serve(conn);
  } catch (const std::exception& e) {
    return send(conn, 500, "Internal Server Error", "text/plain", std::string(e.what()) + "\n");
  }
}

int HttpServer::serve(mg_connection* conn) {
  const mg_request_info* req = mg_get_request_info(conn);
  if (!passwords_.empty()) {
    const char* auth = mg_get_header(conn, "Authorization");
    if (!auth || !passwords_.accepts(auth))
      return send(conn, 401, "Unauthorized", "text/plain", "authentication required\n",
                  "WWW-Authenticate: Basic realm=\"ravo36k\", charset=\"UTF-8\"\r\n");
  }
  const std::string method = req->request_method ? req->request_method : "";
  if (method != "GET")
    return send(conn, 405, "Method Not Allowed", "text/plain", "read-only: GET only\n",
                "Allow: GET\r\n");
  const std::string path = req->local_uri ? req->local_uri : "/";
  const std::string query = req->query_string ? req->query_string : "";
  const double now = unix_now();
  if (path == "/metrics")
    return send(conn, 200, "OK", "text/plain; version=0.0.4; charset=utf-8",
                metrics_text(state_.snapshot(), exporter_.registry(), now));
  if (path == "/api/state") return send_json(conn, state_json(state_.snapshot(), now));
  if (path == "/api/history") return history(conn, query);
  for (const auto& f : files_)
    if (f.first == path || (path == "/index.html" && f.first == "/"))
      return send(conn, 200, "OK", f.second.type, f.second.body);
  return send(conn, 404, "Not Found", "text/plain", "no such page\n");
}

// /api/history?device=N&from=UNIX&to=UNIX&fields=a,b: the device by its
// number (1-based) or its name; the range defaults to the last hour.
int HttpServer::history(mg_connection* conn, const std::string& query) {
  const SiteSnapshot site = state_.snapshot();
  if (site.history_file.empty())
    return bad_request(conn, "no history is kept (start with --history)");
  const std::string device = query_var(query, "device");
  SeriesRequest r;
  r.max_points = settings_.max_points;
  double number = 0;
  if (device.empty()) {
    if (site.devices.empty()) return bad_request(conn, "no device");
    r.device = site.devices[0].name;
  } else if (parse_number(device, number) && number >= 1 && number <= site.devices.size() &&
             number == static_cast<unsigned>(number)) {
    r.device = site.devices[static_cast<std::size_t>(number) - 1].name;
  } else {
    for (const DeviceView& d : site.devices)
      if (d.name == device) r.device = d.name;
    if (r.device.empty()) return bad_request(conn, "device " + device + ": not polled here");
  }
  const double now = unix_now();
  r.to = now;
  r.from = now - 3600;
  const std::string from = query_var(query, "from"), to = query_var(query, "to");
  if (!from.empty() && !parse_number(from, r.from))
    return bad_request(conn, "from: expected Unix seconds, not " + from);
  if (!to.empty() && !parse_number(to, r.to))
    return bad_request(conn, "to: expected Unix seconds, not " + to);
  if (r.to < r.from) return bad_request(conn, "to lies before from");
  std::string fields = query_var(query, "fields");
  for (std::size_t start = 0; !fields.empty() && start <= fields.size();) {
    const std::size_t comma = std::min(fields.find(',', start), fields.size());
    const std::string f = fields.substr(start, comma - start);
    if (!known_series(f)) return bad_request(conn, "fields: unknown field " + f);
    r.fields.push_back(f);
    start = comma + 1;
  }
  SeriesBuilder series(r);
  HistoryStore store(site.history_file, HistoryStore::Access::read_only);
  store.range(r.device, local_time_text(r.from), local_time_text(r.to), [&](const HistoryEntry& e) {
    ravo36k_419_Data_t rec{};
    double t = 0;
    if (e.record.size() != sizeof rec || !parse_local_time(e.time, t)) return true;
    std::memcpy(&rec, e.record.data(), sizeof rec);
    series.add(t, rec);
    return true;
  });
  Json::Value j = series.result();
  Json::Value spans(Json::arrayValue);
  for (const AlarmSpan& s : site.spans) {
    if (site.devices.at(s.device).name != r.device) continue;
    if ((s.end > 0 && s.end < r.from) || s.start > r.to) continue;
    spans.append(span_json(s));
  }
  j["alarm_spans"] = spans;
  return send_json(conn, j);
}
