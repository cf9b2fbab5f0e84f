/*
 * Turns an HttpRequest into an HttpAnswer without touching a connection. answer() wraps route(),
 * which checks password and method, then picks metrics, state, history or a page file held in
 * memory. history() reads the query, collects matching records from the store into a series and
 * adds the alarm spans of the same device and range. Each of these works on a snapshot of the
 * shared SiteState, and no member is changed on the way.
 */
#include "web/http_routes.h"

#include <civetweb.h>
#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "site/json_out.h"
#include "store/history_store.h"
#include "web/history_series.h"
#include "web/metrics_text.h"
#include "web/state_json.h"

namespace {

// The answer keeps reason and extra as bare pointers, so pass string literals or something that
// outlives it.
HttpAnswer text(int status, const char* reason, const std::string& body, const char* extra = "") {
  HttpAnswer a;
  a.status = status;
  a.reason = reason;
  a.type = "text/plain";
  a.body = body;
  a.extra_headers = extra;
  return a;
}

// The tool's JSON: floats in their shortest exact form, NaN as "NaN".
HttpAnswer json(const Json::Value& v) {
  HttpAnswer a;
  a.type = "application/json";
  a.body = one_line_json(v);
  return a;
}

// why may quote the client's own text; the JSON writer escapes it, and the empty indentation keeps
// the body on one line.
HttpAnswer bad_request(const std::string& why) {
  Json::Value e(Json::objectValue);
  e["error"] = why;
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  HttpAnswer a;
  a.status = 400;
  a.reason = "Bad Request";
  a.type = "application/json";
  a.body = Json::writeString(b, e);
  return a;
}

// mg_get_var undoes the URL encoding. A missing name, an empty value and one too long for buf all
// come back empty, which history() takes as not given.
std::string query_var(const std::string& query, const char* name) {
  char buf[512];
  const int n = mg_get_var(query.c_str(), query.size(), name, buf, sizeof buf);
  return n >= 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The whole string must be a finite number: "12abc" stops at 'a', and "inf", "nan" or "1e999" fail
// isfinite. out may be overwritten even when the result is false.
bool parse_number(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

}  // namespace

// Settings, passwords and files become this object's own; state and exporter are held by reference
// and must outlive it.
HttpRoutes::HttpRoutes(const WebSettings& settings, SiteState& state, WebExport& exporter,
                       PasswordFile passwords, std::vector<PageFile> files)
    : settings_(settings),
      state_(state),
      exporter_(exporter),
      passwords_(std::move(passwords)),
      files_(std::move(files)) {}

HttpAnswer HttpRoutes::answer(const HttpRequest& request) const {
  try {
    return route(request);
  } catch (const std::exception& e) {
    return text(500, "Internal Server Error", std::string(e.what()) + "\n");
  }
}

HttpAnswer HttpRoutes::route(const HttpRequest& req) const {
  // Comes before the method and the path, so without a password a caller gets 401 for existing and
  // unknown pages alike. An empty password list asks for none.
  if (!passwords_.empty() && (req.authorization.empty() || !passwords_.accepts(req.authorization)))
    return text(401, "Unauthorized", "authentication required\n",
                "WWW-Authenticate: Basic realm=\"ravo36k\", charset=\"UTF-8\"\r\n");
  if (req.method != "GET")
    return text(405, "Method Not Allowed", "read-only: GET only\n", "Allow: GET\r\n");
  // Both branches give a temporary string; binding it to a const reference keeps it alive to the
  // end of the function.
  const std::string& path = req.path.empty() ? std::string("/") : req.path;
  const double now = unix_now();
  if (path == "/metrics") {
    HttpAnswer a;
    a.type = "text/plain; version=0.0.4; charset=utf-8";
    a.body = metrics_text(state_.snapshot(), exporter_.registry(), now);
    return a;
  }
  if (path == "/api/state") return json(state_json(state_.snapshot(), now));
  if (path == "/api/history") return history(req.query);
  for (const auto& f : files_)
    if (f.path == path || (path == "/index.html" && f.path == "/")) {
      HttpAnswer a;
      a.type = f.type;
      a.body = f.body;
      return a;
    }
  return text(404, "Not Found", "no such page\n");
}

// /api/history?device=N&from=UNIX&to=UNIX&fields=a,b: the device by its
// number (1-based) or its name; the range defaults to the last hour.
HttpAnswer HttpRoutes::history(const std::string& query) const {
  // One snapshot for the whole answer, so that the device numbers in the spans fit the device list
  // used here.
  const SiteSnapshot site = state_.snapshot();
  if (site.history_file.empty()) return bad_request("no history is kept (start with --history)");
  const std::string device = query_var(query, "device");
  SeriesRequest r;
  r.max_points = settings_.max_points;
  double number = 0;
  if (device.empty()) {
    if (site.devices.empty()) return bad_request("no device");
    r.device = site.devices[0].name;
  } else if (parse_number(device, number) && number >= 1 && number <= site.devices.size() &&
             number == static_cast<unsigned>(number)) {
    r.device = site.devices[static_cast<std::size_t>(number) - 1].name;
  } else {
    for (const DeviceView& d : site.devices)
      if (d.name == device) r.device = d.name;
    if (r.device.empty()) return bad_request("device " + device + ": not polled here");
  }
  const double now = unix_now();
  r.to = now;
  // Counted from now, not from the to given, so a to more than an hour old needs its own from.
  r.from = now - 3600;
  const std::string from = query_var(query, "from"), to = query_var(query, "to");
  if (!from.empty() && !parse_number(from, r.from))
    return bad_request("from: expected Unix seconds, not " + from);
  if (!to.empty() && !parse_number(to, r.to))
    return bad_request("to: expected Unix seconds, not " + to);
  if (r.to < r.from) return bad_request("to lies before from");
  std::string fields = query_var(query, "fields");
  for (std::size_t start = 0; !fields.empty() && start <= fields.size();) {
    // Without a further comma the field runs to the end. "a,b" gives "a" with start 2, then "b"
    // with start 4, past the size of 3, which ends the loop.
    const std::size_t comma = std::min(fields.find(',', start), fields.size());
    const std::string f = fields.substr(start, comma - start);
    if (!known_series(f)) return bad_request("fields: unknown field " + f);
    r.fields.push_back(f);
    start = comma + 1;
  }
  SeriesBuilder series(r);
  // Opened anew for each request, so threads answering at once share no store object.
  HistoryStore store(site.history_file, HistoryStore::Access::read_only);
  store.range(r.device, local_time_text(r.from), local_time_text(r.to), [&](const HistoryEntry& e) {
    ravo36k_419_Data_t rec{};
    double t = 0;
    // Only a record of exactly this struct's size may be copied into it; others, and unreadable
    // times, are passed over without ending the walk.
    if (e.record.size() != sizeof rec || !parse_local_time(e.time, t)) return true;
    std::memcpy(&rec, e.record.data(), sizeof rec);
    series.add(t, rec);
    return true;
  });
  Json::Value j = series.result();
  Json::Value spans(Json::arrayValue);
  for (const AlarmSpan& s : site.spans) {
    if (site.devices.at(s.device).name != r.device) continue;
    // An end of 0 does not exclude a span. For 1000 to 2000, a span 500 to 900 is dropped, while
    // 500 with end 0 and 500 to 1000 are kept.
    if ((s.end > 0 && s.end < r.from) || s.start > r.to) continue;
    spans.append(span_json(s));
  }
  j["alarm_spans"] = spans;
  return json(j);
}
