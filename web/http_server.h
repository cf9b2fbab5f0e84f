// The read-only HTTP server of a site: the page and its files, /metrics for
// Prometheus, /api/state and /api/history. It runs on its own threads and
// reads the site through snapshots; nothing it does reaches the line.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "web/http_auth.h"
#include "web/site_state.h"
#include "web/web_export.h"
#include "web/web_settings.h"

struct mg_context;
struct mg_connection;

class HttpServer {
 public:
  // Starts listening; throws std::runtime_error with a one-line reason when
  // the address cannot be bound, the password file is unusable or the page's
  // files are missing from `www_dir`.
  HttpServer(const WebSettings& settings, SiteState& state, WebExport& exporter,
             const std::string& www_dir);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:8080/", with the port actually bound.
  std::string url() const { return url_; }

 private:
  static int handle(mg_connection* conn, void* self);
  int serve(mg_connection* conn);
  int history(mg_connection* conn, const std::string& query);

  // History requests read and inflate many records: a few at a time.
  struct Slots {
    static constexpr int MAX = 2;
    std::mutex mutex;
    std::condition_variable freed;
    int busy = 0;
  };
  class HistorySlot {
   public:
    explicit HistorySlot(Slots& s);
    ~HistorySlot();
    HistorySlot(const HistorySlot&) = delete;
    HistorySlot& operator=(const HistorySlot&) = delete;

   private:
    Slots& slots_;
  };
  Slots history_slots_;

  WebSettings settings_;
  SiteState& state_;
  WebExport& exporter_;
  PasswordFile passwords_;
  struct File {
    std::string type;
    std::string body;
  };
  std::vector<std::pair<std::string, File>> files_;  // by request path
  mg_context* ctx_ = nullptr;
  std::string url_;
};

// Where the page's files are: www/ beside the tool in a build, else the
// installed share/ravo36k/www.
std::string default_www_dir();
