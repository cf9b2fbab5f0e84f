// What the HTTP server answers, apart from the connection: a request in
// (method, path, query, Authorization header), an answer out. The server
// turns each connection into a request and writes the answer; the fuzzers
// call it straight. Safe to call from several threads at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "web/http_auth.h"
#include "web/site_state.h"
#include "web/web_export.h"
#include "web/web_settings.h"

struct HttpRequest {
  std::string method;         // "GET"
  std::string path;           // "/api/history", without the query
  std::string query;          // "device=1&from=...", still URL-encoded
  std::string authorization;  // the header's value; empty when none came
};

struct HttpAnswer {
  int status = 200;
  const char* reason = "OK";
  std::string type;
  std::string body;
  const char* extra_headers = "";  // whole header lines, each ending in CRLF
};

// One of the page's files, served from memory.
struct PageFile {
  std::string path;  // the request path, "/app.js"
  std::string type;
  std::string body;
};

class HttpRoutes {
 public:
  HttpRoutes(const WebSettings& settings, SiteState& state, WebExport& exporter,
             PasswordFile passwords, std::vector<PageFile> files);

  // Never throws: a failure is a 500 answer with its one-line reason.
  HttpAnswer answer(const HttpRequest& request) const;

 private:
  HttpAnswer route(const HttpRequest& request) const;
  HttpAnswer history(const std::string& query) const;

  WebSettings settings_;
  SiteState& state_;
  WebExport& exporter_;
  PasswordFile passwords_;
  std::vector<PageFile> files_;
};
