/*
 * Connects the MQTT publisher to a running site, from its settings to its last message. The export
 * kind at the bottom parses and checks the settings, then makes an export that owns one session.
 * That session names the devices, starts the publisher and drives it from the runtime's loop. A
 * received command is queued on the client's thread, started on the loop, turned into a control
 * request and submitted as a job, and the job's outcome goes back as an answer. Ending the session
 * unhooks these callbacks before the publisher is finished.
 */
#include "mqtt/mqtt_export.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "host/file_check.h"
#include "host/json_text.h"
#include "mqtt/json_text.h"
#include "site/control_exchange.h"
#include "site/control_request.h"
#include "site/device_config.h"
#include "site/history_recorder.h"
#include "site/rtn_text.h"
#include "site/site_config.h"
#include "site/tool_error.h"

namespace {

// The device's "set_ranges": {"006201": [44.0, 56.0]} over the defaults.
std::map<std::string, ValueRange> set_ranges_of(const Json::Value& c, const std::string& name) {
  // Starting from the defaults means a device that lists only one signal keeps the default range
  // of the other.
  std::map<std::string, ValueRange> ranges = default_set_ranges();
  const Json::Value* given = c.isObject() ? json_member(c, "set_ranges") : nullptr;
  if (!given) return ranges;
  const std::string at = "device " + name + ": \"set_ranges\"";
  if (!given->isObject())
    throw ToolError(at + " must be an object, e.g. {\"006201\": [44.0, 56.0]}");
  for (const std::string& id : given->getMemberNames()) {
    // The keys of the defaults double as the list of permitted signals, so the loop below only
    // replaces ranges and never adds one.
    if (!ranges.count(id))
      throw ToolError(at + " \"" + one_line_text(id) +
                      "\": not a signal set/dc sets (006201, 006202)");
    const Json::Value& r = (*given)[id];
    // The order matters: the array and size tests come before the elements are looked at, and the
    // numeric tests before they are converted. Equal ends pass, so [48.0, 48.0] allows a single
    // value, while [56.0, 44.0] is refused.
    const bool pair = r.isArray() && r.size() == 2 && r[0].isNumeric() && r[1].isNumeric() &&
                      std::isfinite(r[0].asDouble()) && std::isfinite(r[1].asDouble()) &&
                      r[0].asDouble() <= r[1].asDouble();
    if (!pair) throw ToolError(at + " \"" + id + "\": expected [min, max] in volts, min <= max");
    ranges[id] = {r[0].asDouble(), r[1].asDouble()};
  }
  return ranges;
}

}  // namespace

// The result keeps the order of `site_devices`, which has to be the runtime's numbering, because a
// command later reaches its device by that index alone. The first bad device throws, so a partial
// list is never returned.
std::vector<MqttDevice> mqtt_devices(const std::vector<SiteDevice>& site_devices) {
  std::vector<MqttDevice> devices;
  std::map<std::string, std::string> names;  // key -> the name it came from
  for (const SiteDevice& s : site_devices) {
    MqttDevice d;
    d.site = s;
    if (d.key().empty())
      throw ToolError("device " + one_line_text(s.name) +
                      ": its name has no letter or digit to name its MQTT topics and Home "
                      "Assistant entities by; add Latin letters or digits");
    d.set_ranges = set_ranges_of(s.config, s.name);
    // emplace leaves an existing entry alone, so on a clash `seen.first` still holds the earlier
    // device's name and the message can show both.
    const auto seen = names.emplace(d.key(), s.name);
    if (!seen.second)
      throw ToolError("devices " + one_line_text(seen.first->second) + " and " +
                      one_line_text(s.name) +
                      " both make the MQTT topic level and Home Assistant id " + d.key() +
                      "; give them names that differ in letters or digits");
    devices.push_back(d);
  }
  return devices;
}

namespace {

// Puts an outcome into the words a command's sender gets back. A negative `rtn` means there is no
// return code, so `meaning` stays empty and the cast to uint8_t is skipped. The time is rounded to
// two decimals: 1.234 seconds reads "1.23 s".
MqttControlAnswer answer_of(const ControlOutcome& o, const std::string& what) {
  MqttControlAnswer a;
  a.rtn = o.rtn;
  if (o.rtn >= 0) a.meaning = rtn_meaning(static_cast<uint8_t>(o.rtn));
  char took[32];
  std::snprintf(took, sizeof took, "%.2f s", o.seconds);
  switch (o.kind) {
    case ControlOutcome::Kind::accepted:
      a.status = "accepted";
      a.detail = what + ": answered after " + took + ", " + o.rtn_text;
      break;
    case ControlOutcome::Kind::rejected:
      a.status = "rejected";
      a.detail = what + ": " + o.rtn_text;
      break;
    case ControlOutcome::Kind::no_answer:
      a.status = "no answer";
      a.detail = what + ": no answer within " + took + o.rejections;
      break;
    case ControlOutcome::Kind::malformed:
      a.status = "malformed";
      a.detail = "the plug-in refused the request as malformed; nothing was sent";
      break;
    case ControlOutcome::Kind::not_sent:
    case ControlOutcome::Kind::interrupted:
      a.status = "malformed";
      a.detail = "the plug-in sent nothing for " + what;
      break;
  }
  return a;
}

}  // namespace

// Building the request is kept apart from sending it. When the builder refuses the values, `done`
// is called at once, inside this call, with rtn -1 and nothing submitted; otherwise it is called
// later from the job's result. A caller must therefore be ready for the answer before run()
// returns.
void SiteControlRunner::run(const MqttCommand& c, Done done) {
  ControlRequest request;
  try {
    switch (c.kind) {
      case MqttCommandKind::set_time:
        request = settime_request(c.time);
        break;
      case MqttCommandKind::set_dc:
        request = setdc_request(c.signal_id, c.value);
        break;
      case MqttCommandKind::remote:
        request = remote_request(c.control_id);
        break;
    }
  } catch (const ToolError& e) {
    done({"malformed", -1, "", std::string(e.what()) + "; nothing was sent", Json::Value()});
    return;
  }
  // The callback outlives this function, so it owns what it needs: `done` is moved in and must not
  // be used here afterwards, and `what` is copied out of the local request.
  runtime_.submit(c.device, control_job(request),
                  [done = std::move(done), what = request.what](const ControlResult& r) {
                    done(answer_of(control_outcome(r), what));
                  });
}

MqttSession::MqttSession(const MqttSettings& settings, const std::vector<SiteDevice>& devices,
                         StateWriter state, Runtime& runtime,
                         std::function<void(const std::string&)> log)
    : runtime_(runtime) {
  // Without commands the runner stays null, and the publisher is handed that null pointer. The
  // publisher borrows the runner, which is why the runner is made first and, being declared first
  // in the class, is destroyed last.
  if (settings.commands) runner_ = std::make_unique<SiteControlRunner>(runtime);
  publisher_ = std::make_unique<MqttPublisher>(settings, mqtt_devices(devices), std::move(state),
                                               runner_.get(), std::move(log));
  // The client's thread queues a command; the loop starts it.
  publisher_->set_command_wake([this] { runtime_.post([this] { publisher_->run_commands(); }); });
  // Its periodic work shares the loop's wake-ups.
  publisher_->tick_from_outside();
  // Started only after the wake and the outside tick are set, so a command that arrives on the
  // first connection already finds its way to the loop.
  publisher_->start();
  tick_timer_ = runtime_.every(
      std::chrono::seconds(1), [this] { publisher_->tick(); }, std::chrono::milliseconds(500));
}

// The wake and the timer go first, so that no further command is posted and no tick comes due
// while the publisher winds down. The summary is read last, to include what the final flush
// achieved.
std::string MqttSession::finish(std::chrono::milliseconds limit) {
  publisher_->set_command_wake({});
  runtime_.cancel(tick_timer_);
  publisher_->finish(limit);
  return publisher_->summary();
}

namespace {

class MqttExport : public Export {
 public:
  // `settings` is taken by value because the site name may be filled in here before the session
  // sees it.
  MqttExport(MqttSettings settings, ExportContext& ctx) {
    // The site's one name, made a topic level, when the section names none.
    if (settings.site.empty()) {
      // The characters MQTT reserves in topics are replaced, so "north/yard#2" becomes
      // "north_yard_2" and stays a single level.
      settings.site = ctx.site_name;
      for (char& c : settings.site)
        if (c == '/' || c == '+' || c == '#') c = '_';
    }
    SiteLog& log = ctx.log;
    // The log callback holds a reference, so the site's log has to outlive this session.
    session_ = std::make_unique<MqttSession>(
        settings, ctx.site.devices, ctx.state_json, ctx.runtime,
        [&log](const std::string& line) { log.notice("mqtt: " + line); });
    // The refusals as a metric beside the site's own, where an export shows them.
    std::shared_ptr<ExportCounts> refused = ctx.mqtt_refused;
    session_->publisher().set_refused_listener(
        [refused](const std::map<std::string, uint64_t>& r) { refused->tell(r); });
    // The history's lost records reach the status too (told on the loop's
    // thread; the publisher takes its own lock).
    if (ctx.history) {
      // A plain pointer into the session: the history must not report a change once this export is
      // destroyed.
      MqttPublisher* publisher = &session_->publisher();
      ctx.history->on_change([publisher](const HistoryStatus& s) {
        publisher->history_changed(s.writing, s.stored, s.lost);
      });
    }
  }
  RuntimeListener& listener() override { return session_->listener(); }
  std::string finish(std::chrono::milliseconds limit) override { return session_->finish(limit); }

 private:
  std::unique_ptr<MqttSession> session_;
};

void check_named_file(const std::string& path, const std::string& member, SiteProblems& problems) {
  const std::string problem = plain_file_problem(path);
  if (!problem.empty()) problems.add(member, path + " " + problem);
}

class MqttKind : public ExportKind {
 public:
  std::string name() const override { return "mqtt"; }
  // Returns null after a failure, with the reason added to `problems`; nothing is thrown for bad
  // settings. The message already names its place, so it goes in as a whole line instead of under
  // a member.
  std::shared_ptr<const ExportSettings> parse(const Json::Value& section,
                                              SiteProblems& problems) const override {
    // The publisher's own parser; its messages name the file and the member.
    try {
      return std::make_shared<MqttExportSettings>(parse_mqtt_section(section, problems.file()));
    } catch (const MqttSettingsError& e) {
      problems.add_line(e.what());
      return nullptr;
    }
  }
  // Looks at the files the settings name, which parse() leaves alone. Problems are collected, so a
  // bad CA file does not hide a bad password file.
  void check_start(const ExportSettings& settings, SiteProblems& problems) const override {
    const MqttSettings& s = dynamic_cast<const MqttExportSettings&>(settings).mqtt;
    if (!s.ca_file.empty()) check_named_file(s.ca_file, "mqtt.ca_file", problems);
    if (s.password_file.empty()) return;
    const std::string problem = plain_file_problem(s.password_file);
    if (!problem.empty()) {
      problems.add("mqtt.password_file", s.password_file + " " + problem);
      return;
    }
    try {
      // Read only for its errors, such as an empty first line; the password itself is discarded
      // here.
      read_password_file(s.password_file);
    } catch (const MqttSettingsError& e) {
      problems.add("mqtt.password_file", e.what());
    }
  }
  // Only MqttSettingsError is turned into a start error carrying this kind's name.
  std::unique_ptr<Export> make(const ExportSettings& settings, ExportContext& ctx) const override {
    try {
      return std::make_unique<MqttExport>(dynamic_cast<const MqttExportSettings&>(settings).mqtt,
                                          ctx);
    } catch (const MqttSettingsError& e) {
      throw ExportStartError(name(), e.what());
    }
  }
};

}  // namespace

// The kind holds no state, so each call can simply make a new one.
std::shared_ptr<const ExportKind> mqtt_export() { return std::make_shared<MqttKind>(); }
