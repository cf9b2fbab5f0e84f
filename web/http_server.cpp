/*
 * Serves the site page, /metrics, /api/state and /api/history through libmicrohttpd, with optional
 * TLS and passwords. The library calls request() on its own threads, and route() answers at once
 * except for a history query: that connection is suspended while a worker makes the reply, queues
 * it and resumes it. answer() takes the same route without a connection and waits for the worker.
 * The constructor fills what the callbacks read before it starts the daemon; the destructor stops
 * the workers before the daemon.
 */
#include "web/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include "site/json_out.h"
#include "site/site_config.h"
#include "store/history_store.h"
#include "web/history_answer.h"
#include "web/history_series.h"
#include "web/metrics_text.h"
#include "web/state_json.h"
#include "web/web_site.h"

namespace {

// The page's files, served from memory: no path from a request ever reaches
// the file system.
const struct {
  const char* path;
  // Looked up in www_dir once, at construction, so a changed file shows only after a restart.
  const char* file;
  const char* type;
} PAGE_FILES[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/uPlot.iife.min.js", "uPlot.iife.min.js", "text/javascript; charset=utf-8"},
    {"/uPlot.min.css", "uPlot.min.css", "text/css; charset=utf-8"},
};

// Sent with every answer: nothing is cached, sniffed, framed or loaded from
// elsewhere; the page's own scripts and styles only.
const std::pair<const char*, const char*> SAFETY_HEADERS[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
     "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
     "form-action 'none'; frame-ancestors 'none'"},
    {"Connection", "close"},
};

// what names the file's role in the message. The constructor lets the exception out, so a missing
// page, certificate or key stops the start.
std::string read_file(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("http: ") + what + " " + path + " cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

HttpReply text(unsigned status, const std::string& body) {
  return {status, "text/plain; charset=utf-8", body, {}};
}

// The tool's JSON: floats in their shortest exact form, NaN as "NaN".
HttpReply json(unsigned status, const Json::Value& v) {
  return {status, "application/json", one_line_json(v), {}};
}

// More history requests than workers: come back in a second.
HttpReply history_busy() {
  HttpReply busy = text(503, "busy: other history requests are being answered\n");
  busy.headers.emplace_back("Retry-After", "1");
  return busy;
}

// why may hold text from the query; building a JSON value leaves the quoting to the writer.
HttpReply bad_request(const std::string& why) {
  Json::Value e(Json::objectValue);
  e["error"] = why;
  return json(400, e);
}

}  // namespace

// The library's callbacks, each a thin bridge into the server.
struct HttpCallbacks {
  static MHD_Result request(void* cls, MHD_Connection* c, const char* url, const char* method,
                            const char*, const char*, size_t*, void** con_cls) {
    auto* self = static_cast<HttpServer*>(cls);
    // Called again only after a history worker resumed the connection
    // without an answer queued: nothing is left to send.
    if (*con_cls) return MHD_NO;
    // The library makes this first call once the request's head has been read, so the deadline
    // hears of it before any work on the answer.
    self->deadline_->head_complete(c);
    HttpReply reply;
    std::optional<HttpServer::HistoryQuery> history;
    // No exception may pass through the C library that called this, so each becomes a 500.
    try {
      reply = self->route(read(c, url, method), history);
    } catch (const std::exception& e) {
      reply = text(500, std::string(e.what()) + "\n");
    } catch (...) {
      reply = text(500, "internal error\n");
    }
    // When route() sets history, its reply is an empty placeholder and must not be sent.
    if (history) {
      // The connection waits, off the server's loop, until its worker has
      // queued the answer; a client gone meanwhile fails the send only.
      auto job = [self, c, q = std::move(*history)] {
        try {
          queue(c, self->history_reply(q));
        } catch (...) {
          // Left unanswered: the connection is closed when called again.
        }
        // Outside the try, so it runs whether or not an answer was queued. A connection left
        // suspended would wait forever, and the daemon must not be stopped with one.
        MHD_resume_connection(c);
      };
      // The second function has to finish before the worker can resume the connection. It is
      // handed to run() because by the time run() returns the job may already be done.
      if (self->history_workers_->run(std::move(job), [c, con_cls, self] {
            *con_cls = self;
            self->history_sending(+1);
            MHD_suspend_connection(c);
          }))
        return MHD_YES;
      // No worker took the job, so the connection is answered in this same call like any other.
      reply = history_busy();
    }
    return queue(c, reply);
  }

  // On a server thread from the request callback, or on a history worker
  // while the connection is suspended.
  static MHD_Result queue(MHD_Connection* c, const HttpReply& reply) {
    // The library sends after this function has returned, when reply may be gone, hence the copy.
    // The cast only satisfies a parameter that is not const.
    MHD_Response* r = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", reply.type.c_str());
    for (const auto& h : SAFETY_HEADERS) MHD_add_response_header(r, h.first, h.second);
    for (const auto& h : reply.headers)
      MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    // Queueing takes the library's own reference, so ours is dropped whether it worked or not;
    // otherwise each answer would leak a response.
    const MHD_Result queued = MHD_queue_response(c, reply.status, r);
    MHD_destroy_response(r);
    return queued;
  }

  // Copies what route() needs out of the connection, so that route() can work without the library.
  // header() and param() clear q.clean when they meet a NUL byte, and route() then refuses the
  // request.
  static HttpRequest read(MHD_Connection* c, const char* url, const char* method) {
    HttpRequest q;
    q.method = method ? method : "";
    q.path = url ? url : "/";
    q.host = header(c, "Host", q.clean);
    q.authorization = header(c, "Authorization", q.clean);
    MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, &param, &q);
    return q;
  }

  // An absent header gives an empty string and leaves clean as it was. A length differing from
  // strlen means a NUL inside the value, which C string functions would cut short.
  static std::string header(MHD_Connection* c, const char* name, bool& clean) {
    const char* v = nullptr;
    size_t n = 0;
    if (MHD_lookup_connection_value_n(c, MHD_HEADER_KIND, name, std::strlen(name), &v, &n) !=
            MHD_YES ||
        !v)
      return "";
    if (std::strlen(v) != n) clean = false;
    return std::string(v, n);
  }

  static MHD_Result param(void* cls, MHD_ValueKind, const char* key, size_t key_size,
                          const char* value, size_t value_size) {
    auto* q = static_cast<HttpRequest*>(cls);
    if (std::strlen(key) != key_size || (value && std::strlen(value) != value_size))
      q->clean = false;
    // "?a" without '=' has a null value and is stored as an empty one.
    q->params.emplace_back(std::string(key, key_size),
                           value ? std::string(value, value_size) : std::string());
    // Stops the walk once 64 parameters are stored, which bounds the memory one request can take
    // here.
    return q->params.size() < 64 ? MHD_YES : MHD_NO;
  }

  // A request's end, sent or not: a history connection no longer waits.
  static void completed(void* cls, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
    // The mark is set only for history connections handed to a worker; the others were not counted
    // and must not be taken off.
    if (con_cls && *con_cls) static_cast<HttpServer*>(cls)->history_sending(-1);
  }

  // Runs for connections, not requests: deadline_ learns of the socket when one opens and is told
  // when it closes.
  static void notify(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info) self->deadline_->opened(c, info->connect_fd);
    } else {
      self->deadline_->closed(c);
    }
  }

  static void log(void* cls, const char* format, va_list ap) {
    char line[512];
    // The library passes a format and its arguments; a message over 511 characters is cut.
    std::vsnprintf(line, sizeof line, format, ap);
    static_cast<HttpServer*>(cls)->log(line);
  }
};

std::string default_www_dir() {
  char self[4096];
  // readlink adds no terminating NUL, so the length it returns sets the end of the string.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "www";
  std::string dir(self, static_cast<std::size_t>(n));
  // For /opt/x/bin/tool this leaves /opt/x/bin. A readable www/index.html beside the program wins;
  // otherwise the result is /opt/x/bin/../share/ravo36k/www, which is not tested here but fails in
  // the constructor's read_file() if absent.
  dir = dir.substr(0, dir.rfind('/'));
  std::ifstream beside(dir + "/www/index.html");
  if (beside) return dir + "/www";
  return dir + "/../share/ravo36k/www";
}

// state and exporter are kept by reference and must outlive the server. A make_history given here
// replaces history_answer() and is called on the worker threads, so it must bear calls at the same
// time.
HttpServer::HttpServer(const WebSettings& settings, SiteState& state, WebExport& exporter,
                       const std::string& www_dir, const HttpLimits& limits,
                       HistoryMaker make_history)
    : make_history_(make_history ? std::move(make_history)
                                 : [](const std::string& file,
                                      const SeriesRequest& r) { return history_answer(file, r); }),
      history_workers_(std::make_unique<HistoryWorkers>(HISTORY_AT_ONCE)),
      settings_(settings),
      state_(state),
      exporter_(exporter),
      machine_name_(machine_name()) {
  check_web_settings(settings_);
  // Without a password file passwords_ stays empty, and route() then asks nobody for a password.
  if (!settings_.password_file.empty()) passwords_ = PasswordFile(settings_.password_file);
  for (const auto& f : PAGE_FILES)
    files_.push_back({f.path, File{f.type, read_file(www_dir + "/" + f.file, "page file")}});
  const bool tls = !settings_.tls_certificate.empty();
  if (tls) {
    // The library can be built without TLS; asking first gives a clear message instead of a failed
    // start.
    if (!MHD_is_feature_supported(MHD_FEATURE_TLS))
      throw std::runtime_error("http: this system's libmicrohttpd has no TLS");
    // Kept as members because the options below hand the library pointers into these strings.
    tls_certificate_ = read_file(settings_.tls_certificate, "TLS certificate");
    tls_key_ = read_file(settings_.tls_key, "TLS key");
  }

  // A colon occurs in IPv6 addresses such as ::1 and not in IPv4 ones, so it decides the family.
  const bool v6 = settings_.host.find(':') != std::string::npos;
  sockaddr_in a4{};
  sockaddr_in6 a6{};
  sockaddr* addr = nullptr;
  if (v6) {
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(settings_.port));
    inet_pton(AF_INET6, settings_.host.c_str(), &a6.sin6_addr);
    addr = reinterpret_cast<sockaddr*>(&a6);
  } else {
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<uint16_t>(settings_.port));
    inet_pton(AF_INET, settings_.host.c_str(), &a4.sin_addr);
    addr = reinterpret_cast<sockaddr*>(&a4);
  }
  // The brackets keep the address apart from the port, as in [::1]:8080.
  const std::string shown = v6 ? "[" + settings_.host + "]" : settings_.host;

  // The connections fit in the open-file limit, beside the line, the
  // history and the MQTT client.
  unsigned connections = limits.connections;
  rlimit files{};
  // Leaves 64 descriptors for the rest of the program: a limit of 1024 allows at most 960
  // connections. At 128 or below the cap is 64, which also keeps the unsigned subtraction from
  // wrapping. An unlimited setting leaves the configured number.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    connections = static_cast<unsigned>(
        std::min<rlim_t>(connections, files.rlim_cur > 128 ? files.rlim_cur - 64 : 64));

  // Must exist before the daemon starts, since notify() and request() use it without a null test.
  deadline_ = std::make_unique<HeaderDeadline>(std::chrono::seconds(limits.head_seconds));
  // The logger stands first so that complaints about the options after it reach log(), and from
  // there the error thrown below.
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&HttpCallbacks::log), this},
      {MHD_OPTION_SOCK_ADDR, 0, addr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connections), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(limits.per_address), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits.idle_seconds), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.memory_bytes), nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(limits.threads), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&HttpCallbacks::notify), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpCallbacks::completed), this},
  };
  if (tls) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls_certificate_.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls_key_.c_str())});
  }
  // The library reads the array up to this entry, so it is added after the TLS options.
  options.push_back({MHD_OPTION_END, 0, nullptr});
  // Without MHD_ALLOW_SUSPEND_RESUME the history connections could not be suspended.
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (v6) flags |= MHD_USE_IPv6;
  if (tls) flags |= MHD_USE_TLS;
  // Callbacks may run on the library's threads before this call returns, so anything they read
  // must be set above this point. Only url_ and started_ are still to come; request handling uses
  // neither.
  daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(settings_.port), nullptr, nullptr,
                             &HttpCallbacks::request, this, MHD_OPTION_ARRAY, options.data(),
                             MHD_OPTION_END);
  if (!daemon_) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    const std::string why = last_error_;
    throw std::runtime_error(
        "http: cannot listen on " + shown + ":" + std::to_string(settings_.port) +
        (why.empty() ? " (address in use or not on this machine)" : " (" + why + ")"));
  }
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    // From here on log() drops what the library says.
    started_ = true;
  }
  // With port 0 in the settings the system picks one, so the URL takes the port actually bound.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  const unsigned port = info && info->port ? info->port : settings_.port;
  url_ = std::string(tls ? "https://" : "http://") + shown + ":" + std::to_string(port) + "/";
}

// The library must not be stopped with a connection suspended: the workers
// finish the answers they hold, resuming each connection, first; those
// answers are given a moment to be sent.
HttpServer::~HttpServer() {
  history_workers_->stop();
  {
    std::unique_lock<std::mutex> lock(sending_mutex_);
    // The wait is bounded, so a client that does not read its answer cannot hold up the stop for
    // good.
    sending_done_.wait_for(lock, HISTORY_SEND_AT_STOP, [this] { return sending_ == 0; });
  }
  // Ends the library's threads, after which no callback can reach deadline_; only then is it
  // freed.
  if (daemon_) MHD_stop_daemon(daemon_);
  deadline_.reset();
}

// Called with +1 when a connection is suspended and with -1 from completed(). The count changes
// under the mutex that the destructor waits with, so reaching zero cannot be missed.
void HttpServer::history_sending(int change) {
  std::lock_guard<std::mutex> lock(sending_mutex_);
  sending_ += change;
  if (sending_ == 0) sending_done_.notify_all();
}

// The library's complaints matter while starting (a bad certificate, an
// address in use); once serving, they are about clients (a connection over
// the limit, a reset) and would only let a client fill the log.
void HttpServer::log(const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (started_) return;
  std::string l = line;
  while (!l.empty() && (l.back() == '\n' || l.back() == '.')) l.pop_back();
  // The length is tested before adding, so the text can pass 400 by one message, but a flood of
  // them cannot grow it further.
  if (l.empty() || last_error_.size() > 400) return;
  last_error_ += (last_error_.empty() ? "" : ": ") + l;
}

// Blocks the caller until a worker has made a history reply; other requests are answered on the
// calling thread.
HttpReply HttpServer::answer(const HttpRequest& req) const {
  std::optional<HistoryQuery> history;
  HttpReply reply = route(req, history);
  if (!history) return reply;
  std::promise<HttpReply> made;
  std::future<HttpReply> answer = made.get_future();
  // Holds references to this function's locals, which works because get() below does not return
  // before the promise is set.
  const auto job = [&] {
    try {
      made.set_value(history_reply(*history));
    } catch (...) {
      made.set_exception(std::current_exception());
    }
  };
  // There is no connection to suspend, so the second function does nothing.
  if (!history_workers_->run(job, [] {})) return history_busy();
  return answer.get();
}

// Either returns the reply or sets history, in which case the returned reply is to be ignored. The
// cheap checks of the request and its Host come before the password, so a request refused there
// costs no hash.
HttpReply HttpServer::route(const HttpRequest& req, std::optional<HistoryQuery>& history) const {
  if (!req.clean) return text(400, "NUL byte in the request\n");
  if (req.host.empty()) return text(400, "the request names no Host\n");
  if (!host_allowed(req.host, settings_.host_names, machine_name_))
    return text(421, "this server does not answer for that Host\n");
  // An absent header is refused without hashing; accepts() runs only when there is something to
  // check.
  if (!passwords_.empty() &&
      (req.authorization.empty() || !passwords_.accepts(req.authorization))) {
    HttpReply r = text(401, "authentication required\n");
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"ravo36k\", charset=\"UTF-8\"");
    return r;
  }
  // HEAD is routed like GET; the library sends the headers and leaves out the body.
  if (req.method != "GET" && req.method != "HEAD") {
    HttpReply r = text(405, "read-only: GET and HEAD only\n");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  const double now = unix_now();
  if (req.path == "/metrics")
    return {200,
            "text/plain; version=0.0.4; charset=utf-8",
            metrics_text(state_.snapshot(), exporter_.registry(), now),
            {}};
  if (req.path == "/api/state") return json(200, state_json(state_.snapshot(), now));
  if (req.path == "/api/history") return history_check(req, history);
  // Compares with the fixed list only; "/index.html" is a second name for "/".
  for (const auto& f : files_)
    if (f.first == req.path || (req.path == "/index.html" && f.first == "/"))
      return {200, f.second.type, f.second.body, {}};
  return text(404, "no such page\n");
}

// Runs on the calling thread, so a bad query is refused without taking a worker.
HttpReply HttpServer::history_check(const HttpRequest& req,
                                    std::optional<HistoryQuery>& history) const {
  const SiteSnapshot site = state_.snapshot();
  if (site.history_file.empty()) return bad_request("no history is kept (start with --history)");
  HistoryQuery q;
  q.request.max_points = settings_.max_points;
  // An empty string means the query was accepted and q.request filled; anything else is the reason
  // for the 400.
  const std::string refused = parse_history_query(req.params, site, unix_now(), q.request);
  if (!refused.empty()) return bad_request(refused);
  q.file = site.history_file;
  // Set last, after all refusals, because request() and answer() take a set history as an order to
  // start a worker.
  history = std::move(q);
  return {};
}

// Runs on a worker. Failures in the history become a 500 here, so the waiting client still gets an
// answer. make_history_ returns the finished JSON text.
HttpReply HttpServer::history_reply(const HistoryQuery& q) const {
  try {
    return {200, "application/json", make_history_(q.file, q.request), {}};
  } catch (const std::exception& e) {
    return text(500, std::string(e.what()) + "\n");
  } catch (...) {
    return text(500, "internal error\n");
  }
}
