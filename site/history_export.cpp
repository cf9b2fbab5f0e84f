#include "site/history_export.h"

#include "site/history_recorder.h"
#include "site/site_config.h"

namespace {

class HistoryExport : public Export {
 public:
  HistoryExport(const HistoryPolicy& policy, ExportContext& ctx) {
    std::vector<std::string> names;
    for (const SiteDevice& d : ctx.site.devices) names.push_back(d.name);
    SiteLog& log = ctx.log;
    recorder_ = std::make_unique<HistoryRecorder>(
        policy, names, [&log](const std::string& line) { log.warning(line); });
    ctx.history = recorder_.get();
  }
  RuntimeListener& listener() override { return *recorder_; }

 private:
  std::unique_ptr<HistoryRecorder> recorder_;
};

class HistoryKind : public ExportKind {
 public:
  std::string name() const override { return "history"; }
  std::shared_ptr<const ExportSettings> parse(const Json::Value& section,
                                              SiteProblems& problems) const override {
    // The policy's own parser; its messages name the file and the member.
    try {
      return std::make_shared<HistorySettings>(parse_history_section(section, problems.file()));
    } catch (const HistoryPolicyError& e) {
      problems.add_line(e.what());
      return nullptr;
    }
  }
  std::unique_ptr<Export> make(const ExportSettings& settings, ExportContext& ctx) const override {
    return std::make_unique<HistoryExport>(dynamic_cast<const HistorySettings&>(settings).policy,
                                           ctx);
  }
};

}  // namespace

std::shared_ptr<const ExportKind> history_export() { return std::make_shared<HistoryKind>(); }
