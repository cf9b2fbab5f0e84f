// What leaves a running site (the history, MQTT, HTTP, ...): each export is
// one kind in the table the run is given. A kind checks its section of the
// site file into its settings before anything is opened, and makes its
// export from them once the runtime and its devices stand; the export hears
// every event of the runtime and finishes within a limit at the end.
// Adding an export is one kind and one row: no command names it.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "site/site_problems.h"

struct SiteConfig;
class HistoryRecorder;

// Where the site's own lines go: the tool's error stream and output under
// poll, the journal under serve.
class SiteLog {
 public:
  virtual ~SiteLog() = default;
  virtual void warning(const std::string& line) = 0;  // something went wrong; the run goes on
  virtual void notice(const std::string& line) = 0;   // a change worth a line (a broker's link)
  virtual void info(const std::string& line) = 0;     // where an export serves, its summary
};

// A kind's checked settings, as its section gave them or a command built them.
class ExportSettings {
 public:
  virtual ~ExportSettings() = default;
  // The site's name when these settings give one (the MQTT section's "site").
  virtual std::string site_name() const { return std::string(); }
};

// What an export is made from.
// Counts one export keeps and another shows (the MQTT export's refused
// messages by reason, on the metrics): told from any thread, shown by
// whoever connected last; nothing is shown while no one is connected.
class ExportCounts {
 public:
  using Sink = std::function<void(const std::map<std::string, uint64_t>&)>;
  void connect(Sink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
  }
  void tell(const std::map<std::string, uint64_t>& counts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) sink_(counts);
  }

 private:
  std::mutex mutex_;
  Sink sink_;
};

struct ExportContext {
  const SiteConfig& site;
  Runtime& runtime;
  SiteLog& log;
  std::string site_name;  // the one name every export shows
  // The cycle as one line of `poll --json` (the published state), made by
  // the function returned, on any thread: what it needs from the device is
  // taken at the call, on the loop's. Null when the bytes are not a record.
  std::function<std::function<std::string()>(const CycleReport&)> state_json;
  // The history, once its export is made (the exports after it show it).
  HistoryRecorder* history = nullptr;
  // The MQTT export's refused messages, for the HTTP export's metrics.
  std::shared_ptr<ExportCounts> mqtt_refused = std::make_shared<ExportCounts>();
};

// An export that cannot start because of what the site's settings say (an
// address taken since the check, say): what() is the one-line reason.
class ExportStartError : public std::runtime_error {
 public:
  ExportStartError(std::string kind, const std::string& what)
      : std::runtime_error(what), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

class Export {
 public:
  virtual ~Export() = default;
  // Subscribed to the runtime before the history is handed back.
  virtual RuntimeListener& listener() = 0;
  // True for an export that keeps what happened (the history): it hears each
  // event before the command's front reports it, so a line in the journal
  // means the event is already in the file.
  virtual bool keeps_before_front() const { return false; }
  // Its lines once the run has started ("http: serving URL").
  virtual void started(SiteLog& log) { (void)log; }
  // Ends within `limit`; returns a summary line, or empty.
  virtual std::string finish(std::chrono::milliseconds limit) {
    (void)limit;
    return std::string();
  }
};

class ExportKind {
 public:
  virtual ~ExportKind() = default;
  // The section of the site file, and the kind's name.
  virtual std::string name() const = 0;
  // Checks the section; adds every problem (each one line naming the file)
  // and returns null when there are any.
  virtual std::shared_ptr<const ExportSettings> parse(const Json::Value& section,
                                                      SiteProblems& problems) const = 0;
  // What would keep the export from starting, found before anything is
  // opened: the files and addresses its settings name. One problem each.
  virtual void check_start(const ExportSettings& settings, SiteProblems& problems) const {
    (void)settings, (void)problems;
  }
  // The settings of a site that has no section for this kind: null leaves
  // the export out.
  virtual std::shared_ptr<const ExportSettings> unconfigured() const { return nullptr; }
  // Throws with a one-line reason when it cannot start.
  virtual std::unique_ptr<Export> make(const ExportSettings& settings,
                                       ExportContext& ctx) const = 0;
};

// The kinds a run knows, in the order they are checked, made and finished.
class ExportTable {
 public:
  void add(std::shared_ptr<const ExportKind> kind) { kinds_.push_back(std::move(kind)); }
  void remove(const std::string& name);
  const std::vector<std::shared_ptr<const ExportKind>>& kinds() const { return kinds_; }
  const ExportKind* find(const std::string& name) const;
  // The sections a site file may hold, in table order.
  std::vector<std::string> names() const;

 private:
  std::vector<std::shared_ptr<const ExportKind>> kinds_;
};

// A section this build knows but cannot serve (MQTT without libmosquitto):
// a site file naming it is refused with `why`.
std::shared_ptr<const ExportKind> unavailable_export(std::string name, std::string why);
