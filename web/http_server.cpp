#include "web/http_server.h"

#include <civetweb.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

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

int send(mg_connection* conn, const HttpAnswer& a) {
  mg_printf(conn,
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n%sConnection: "
            "close\r\n\r\n",
            a.status, a.reason, a.type.c_str(), a.body.size(), a.extra_headers);
  mg_write(conn, a.body.data(), a.body.size());
  return a.status;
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
    : settings_(settings) {
  check_web_settings(settings_);
  PasswordFile passwords;
  if (!settings_.password_file.empty()) passwords = PasswordFile(settings_.password_file);
  std::vector<PageFile> files;
  for (const auto& f : PAGE_FILES)
    files.push_back({f.path, f.type, read_file(www_dir + "/" + f.file)});
  routes_ = std::make_unique<HttpRoutes>(settings_, state, exporter, std::move(passwords),
                                         std::move(files));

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
    HttpAnswer a;
    a.status = 500;
    a.reason = "Internal Server Error";
    a.type = "text/plain";
    a.body = std::string(e.what()) + "\n";
    return send(conn, a);
  }
}

int HttpServer::serve(mg_connection* conn) {
  const mg_request_info* req = mg_get_request_info(conn);
  HttpRequest r;
  r.method = req->request_method ? req->request_method : "";
  r.path = req->local_uri ? req->local_uri : "/";
  r.query = req->query_string ? req->query_string : "";
  if (const char* auth = mg_get_header(conn, "Authorization")) r.authorization = auth;
  return send(conn, routes_->answer(r));
}
