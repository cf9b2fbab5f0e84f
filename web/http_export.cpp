/*
 * Makes the web site available as the export kind "http". HttpKind parses and checks the section,
 * reports start problems and builds an HttpExport, which owns the WebSite and feeds it changes in
 * the history and in the refused MQTT counts. Both feeds are callbacks holding a plain pointer to
 * the WebSite.
 */
#include "web/http_export.h"

#include <map>
#include <stdexcept>

#include "site/history_recorder.h"
#include "site/site_config.h"
#include "web/web_site.h"
#include "web/web_start_check.h"

namespace {

class HttpExport : public Export {
 public:
  // The WebSite is built before any callback is connected, so if its constructor throws, no
  // callback is left pointing at it.
  HttpExport(const WebSettings& settings, ExportContext& ctx)
      : warning_(web_settings_warning(settings)), mqtt_refused_(ctx.mqtt_refused) {
    HistoryRecorder* history = ctx.history;
    web_ = std::make_unique<WebSite>(settings, ctx.site_name, ctx.site.devices,
                                     history ? history->path() : std::string());
    if (history) {
      WebSite* web = web_.get();
      history->on_change(
          [web](const HistoryStatus& s) { web->history_changed(s.writing, s.stored, s.lost); });
    }
    WebSite* web = web_.get();
    mqtt_refused_->connect(
        [web](const std::map<std::string, uint64_t>& r) { web->mqtt_refused_changed(r); });
  }
  // The counts are shared and may outlive this export, so the callback is taken off while web_
  // still exists; members are destroyed after this body.
  ~HttpExport() override { mqtt_refused_->connect(nullptr); }
  RuntimeListener& listener() override { return web_->listener(); }
  void started(SiteLog& log) override {
    // The warning was worked out in the constructor, which is given no log of its own here, and is
    // kept until this call.
    if (!warning_.empty()) log.warning(warning_);
    log.info("http: serving " + web_->url());
  }

 private:
  std::unique_ptr<WebSite> web_;
  std::string warning_;
  std::shared_ptr<ExportCounts> mqtt_refused_;
};

class HttpKind : public ExportKind {
 public:
  std::string name() const override { return "http"; }
  std::shared_ptr<const ExportSettings> parse(const Json::Value& section,
                                              SiteProblems& problems) const override {
    // The web export's own parser; its messages name the member.
    try {
      WebSettings s = web_settings_from_json(section);
      // Checked before the settings are moved into the result. Either call may throw
      // invalid_argument, which becomes a line in problems and a null result.
      check_web_settings(s);
      return std::make_shared<HttpSettings>(std::move(s));
    } catch (const std::invalid_argument& e) {
      problems.add_line(problems.file() + ": " + e.what());
      return nullptr;
    }
  }
  void check_start(const ExportSettings& settings, SiteProblems& problems) const override {
    for (const WebStartProblem& p :
         web_start_problems(dynamic_cast<const HttpSettings&>(settings).web))
      problems.add(member_name("http", p.member), p.what);
  }
  std::unique_ptr<Export> make(const ExportSettings& settings, ExportContext& ctx) const override {
    try {
      return std::make_unique<HttpExport>(dynamic_cast<const HttpSettings&>(settings).web, ctx);
    } catch (const std::runtime_error& e) {
      throw ExportStartError(name(), e.what());
    }
  }
};

}  // namespace

std::shared_ptr<const ExportKind> http_export() { return std::make_shared<HttpKind>(); }
