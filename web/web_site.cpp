#include "web/web_site.h"

WebSite::WebSite(const WebSettings& settings, const std::string& site,
                 const std::vector<SiteDevice>& devices, const std::string& history_file,
                 const std::string& www_dir)
    : state_(site, history_file), exporter_(state_) {
  for (const SiteDevice& s : devices) {
    DeviceView d;
    d.name = s.name;
    d.address = s.address;
    d.has_ac = s.has_ac;
    d.has_dc = s.has_dc;
    d.b_mode = s.b_mode;
    d.watched_since = unix_now();
    state_.add_device(d);
  }
  server_ = std::make_unique<HttpServer>(settings, state_, exporter_, www_dir);
}
