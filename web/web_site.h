// The HTTP side of a run, in one piece for `poll --http` and `serve`: the
// site's state, the listener that fills it and the server that shows it.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "site/site_device.h"
#include "web/http_server.h"
#include "web/site_state.h"
#include "web/web_export.h"
#include "web/web_settings.h"

class WebSite {
 public:
  // `devices` are the device configurations in the order they are added to
  // the runtime; `history_file` is empty without a history. Throws
  // std::runtime_error / std::invalid_argument with a one-line reason.
  WebSite(const WebSettings& settings, const std::string& site,
          const std::vector<SiteDevice>& devices, const std::string& history_file,
          const std::string& www_dir = default_www_dir());

  RuntimeListener& listener() { return exporter_; }
  // What the history recorder reports, for /metrics.
  void mqtt_refused_changed(const std::map<std::string, uint64_t>& refused) {
    state_.mqtt_refused_changed(refused);
  }
  void history_changed(bool writing, uint64_t stored, uint64_t lost) {
    state_.history_changed(writing, stored, lost);
  }
  std::string url() const { return server_->url(); }

 private:
  SiteState state_;
  WebExport exporter_;
  std::unique_ptr<HttpServer> server_;
};
