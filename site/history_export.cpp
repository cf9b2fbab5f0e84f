/*
 * Plugs the history database into the table of exports. parse() turns the section into settings,
 * check_start() tests the file they name without writing to it, and make() builds a
 * HistoryRecorder that hears the runtime's events. The recorder belongs to the export; the context
 * gets a plain pointer to it, so exports made later can reach it.
 */
#include "site/history_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "site/history_recorder.h"
#include "site/site_config.h"

namespace {

// "a.db" gives ".", "/a.db" gives "/" and "/data/a.db" gives "/data".
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The history's file: in a directory that exists, and a history database
// (or nothing yet, or an empty file) that this user may write.
std::string history_problem(const std::string& file) {
  const std::string dir = directory_of(file);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return "its directory " + dir + " does not exist";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  // A failed stat is taken as no file yet; creating one needs write and search permission on the
  // directory.
  if (::stat(file.c_str(), &st) != 0) {
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
      return "cannot be created: its directory " + dir + " does not let this user write";
    return "";
  }
  if (S_ISDIR(st.st_mode)) return file + " is a directory, not a history database";
  if (!S_ISREG(st.st_mode)) return file + " is not a regular file";
  if (::access(file.c_str(), R_OK | W_OK) != 0)
    return file + " cannot be written by this user: " + std::strerror(errno);
  // SQLite accepts an empty file as a new database, so there is no header to check.
  if (st.st_size == 0) return "";
  static const char SQLITE_HEADER[] = "SQLite format 3";  // with its NUL: 16 bytes
  char head[16] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(head, sizeof head);
  // A file shorter than 16 bytes fails on the count, before its bytes are compared.
  if (in.gcount() != sizeof head || std::memcmp(head, SQLITE_HEADER, sizeof head) != 0)
    return file + " is not a history database (not an SQLite file)";
  return "";
}

class HistoryExport : public Export {
 public:
  HistoryExport(const HistoryPolicy& policy, ExportContext& ctx) {
    std::vector<std::string> names;
    for (const SiteDevice& d : ctx.site.devices) names.push_back(d.name);
    SiteLog& log = ctx.log;
    // The callback holds a reference to the log, so the log must outlive the recorder's use of it.
    recorder_ = std::make_unique<HistoryRecorder>(
        policy, names, [&log](const std::string& line) { log.warning(line); }, nullptr,
        ctx.site.tool);
    // Not owned by the context: valid only while this export lives.
    ctx.history = recorder_.get();
  }
  RuntimeListener& listener() override { return *recorder_; }
  bool keeps_before_front() const override { return true; }
  // What is queued is written and the tool_stop event after it.
  std::string finish(std::chrono::milliseconds limit) override {
    recorder_->finish(limit);
    return std::string();
  }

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
      // Only a HistoryPolicyError is turned into a problem of the site file; anything else thrown
      // passes through.
      return std::make_shared<HistorySettings>(parse_history_section(section, problems.file()));
    } catch (const HistoryPolicyError& e) {
      problems.add_line(e.what());
      return nullptr;
    }
  }
  void check_start(const ExportSettings& settings, SiteProblems& problems) const override {
    // The reference cast throws std::bad_cast if handed another kind's settings.
    const std::string problem =
        history_problem(dynamic_cast<const HistorySettings&>(settings).policy.file);
    if (!problem.empty()) problems.add("history.file", problem);
  }
  std::unique_ptr<Export> make(const ExportSettings& settings, ExportContext& ctx) const override {
    return std::make_unique<HistoryExport>(dynamic_cast<const HistorySettings&>(settings).policy,
                                           ctx);
  }
};

}  // namespace

std::shared_ptr<const ExportKind> history_export() { return std::make_shared<HistoryKind>(); }
