// The read-only HTTP server of a site: the page and its files, /metrics for
// Prometheus, /api/state and /api/history. It runs on libmicrohttpd's
// event-driven threads (epoll), so idle and slow clients cost a socket, not
// a thread: each client address holds a bounded number of connections, a
// request head must arrive within a deadline, and the site is read through
// snapshots; nothing it does reaches the line. History answers are made on
// workers of their own while their connections wait, suspended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/header_deadline.h"
#include "web/history_series.h"
#include "web/history_workers.h"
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

// What /api/history answers for a checked request: history_answer(), or
// what a test puts in its place to hold the answer.
using HistoryMaker =
    std::function<std::string(const std::string& file, const SeriesRequest& request)>;

class HttpServer {
 public:
  // Starts listening; throws std::runtime_error with a one-line reason when
  // the address cannot be bound, the password file, the certificate or the
  // key is unusable, or the page's files are missing from `www_dir`.
  HttpServer(const WebSettings& settings, SiteState& state, WebExport& exporter,
             const std::string& www_dir, const HttpLimits& limits = HttpLimits(),
             HistoryMaker make_history = HistoryMaker());
  // Waits for the history answers under way, then stops listening.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:8080/" (https with TLS), with the port actually bound.
  std::string url() const { return url_; }

  // The answer to one request (any thread; a history answer is made on a
  // history worker all the same, and waited for).
  HttpReply answer(const HttpRequest& request) const;

 private:
  // A history request that passed every check, to be answered on a worker.
  struct HistoryQuery {
    std::string file;
    SeriesRequest request;
  };
  // The answer, or an empty `history` filled for a worker to answer.
  HttpReply route(const HttpRequest& request, std::optional<HistoryQuery>& history) const;
  HttpReply history_check(const HttpRequest& request, std::optional<HistoryQuery>& history) const;
  HttpReply history_reply(const HistoryQuery& query) const;  // never throws
  void log(const std::string& line);

  // History requests read and inflate many records: a few at a time, each on
  // a worker of its own while the server's threads answer the rest; one
  // beyond is told to come back.
  static constexpr unsigned HISTORY_AT_ONCE = 2;
  HistoryMaker make_history_;
  std::unique_ptr<HistoryWorkers> history_workers_;
  // History connections handed to a worker and not yet ended, so that a stop
  // can let their answers go out (within a bound: a client may not read).
  void history_sending(int change);
  static constexpr std::chrono::seconds HISTORY_SEND_AT_STOP{1};
  std::mutex sending_mutex_;
  std::condition_variable sending_done_;
  int sending_ = 0;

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
