// The read-only HTTP server of a site: the page and its files, /metrics for
// Prometheus, /api/state and /api/history. It runs on libmicrohttpd's
// event-driven threads (epoll), so idle and slow clients cost a socket, not
// a thread: each client address holds a bounded number of connections, a
// request head must arrive within a deadline, and the site is read through
// snapshots; nothing it does reaches the line.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "web/header_deadline.h"
#include "web/http_auth.h"
#include "web/request_checks.h"
#include "web/site_state.h"
#include "web/web_export.h"
#include "web/web_settings.h"

struct MHD_Daemon;
struct MHD_Connection;

// A request as the server saw it, and its answer: the routing works on
// these, away from the sockets.
struct HttpRequest {
  std::string method;
  std::string path;
  std::string host;           // the Host header; empty without one
  std::string authorization;  // the Authorization header; empty without one
  QueryParams params;
  bool clean = true;  // false: a NUL byte in a header or a parameter
};

struct HttpReply {
  unsigned status = 200;
  std::string type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Limits of the server, fixed: enough for a site's scrapers and browsers,
// small enough that no client can use them all.
struct HttpLimits {
  unsigned connections = 512;        // at once, over all clients (bounded by the open-file limit)
  unsigned per_address = 32;         // at once, from one client address
  unsigned threads = 4;              // event loops answering requests
  unsigned head_seconds = 5;         // to send the request line and headers
  unsigned idle_seconds = 10;        // of silence before a connection is closed
  std::size_t memory_bytes = 32768;  // per connection: a longer request head is refused
};

class HttpServer {
 public:
  // Starts listening; throws std::runtime_error with a one-line reason when
  // the address cannot be bound, the password file, the certificate or the
  // key is unusable, or the page's files are missing from `www_dir`.
  HttpServer(const WebSettings& settings, SiteState& state, WebExport& exporter,
             const std::string& www_dir, const HttpLimits& limits = HttpLimits());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:8080/" (https with TLS), with the port actually bound.
  std::string url() const { return url_; }

  // The answer to one request (any thread).
  HttpReply answer(const HttpRequest& request) const;

 private:
  HttpReply history(const HttpRequest& request) const;
  void log(const std::string& line);

  WebSettings settings_;
  SiteState& state_;
  WebExport& exporter_;
  PasswordFile passwords_;
  std::string machine_name_;
  struct File {
    std::string type;
    std::string body;
  };
  std::vector<std::pair<std::string, File>> files_;  // by request path
  std::string tls_certificate_, tls_key_;            // PEM, kept for the daemon's life
  std::mutex log_mutex_;
  std::string last_error_;  // the library's newest complaint, for a failed start
  bool started_ = false;
  std::unique_ptr<HeaderDeadline> deadline_;
  MHD_Daemon* daemon_ = nullptr;
  std::string url_;

  friend struct HttpCallbacks;
};

// Where the page's files are: www/ beside the tool in a build, else the
// installed share/ravo36k/www.
std::string default_www_dir();
