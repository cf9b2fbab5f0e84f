#include "web/state_json.h"

#include "site/record_view.h"
#include "web/history_series.h"

namespace {

Json::Value signal(const SignalValue& v) {
  if (v.ok) return Json::Value(double{v.value});
  Json::Value r(Json::objectValue);
  r["refused"] = v.refusal;
  return r;
}

}  // namespace

Json::Value state_json(const SiteSnapshot& site, double now) {
  Json::Value j(Json::objectValue);
  j["site"] = site.site;
  j["time"] = now;
  j["history"] = !site.history_file.empty();
  Json::Value devices(Json::arrayValue);
  for (std::size_t i = 0; i < site.devices.size(); ++i) {
    const DeviceView& d = site.devices[i];
    Json::Value v(Json::objectValue);
    v["device"] = static_cast<Json::UInt>(i + 1);
    v["name"] = d.name;
    v["address"] = d.address;
    v["has_ac"] = d.has_ac;
    v["has_dc"] = d.has_dc;
    v["link"] = d.link_up ? "up" : "down";
    v["stale"] = d.stale(now);
    v["cycle"] = static_cast<Json::UInt64>(d.cycle);
    if (d.last_cycle > 0) {
      v["last_cycle"] = d.last_cycle;
      v["last_cycle_text"] = local_time_text(d.last_cycle);
      v["age_seconds"] = now - d.last_cycle;
    }
    v["cycle_seconds"] = d.cycle_seconds;
    Json::Value values(Json::objectValue);
    values["out_v"] = signal(d.out_v);
    values["ac"] = signal(d.ac);
    v["values"] = values;
    Json::Value alarms(Json::arrayValue);
    for (const auto& a : d.alarms) {
      Json::Value x(Json::objectValue);
      x["id"] = a.first;
      x["level"] = a.second.report.level;
      x["text"] = a.second.report.alarm_text;
      x["value"] = a.second.report.value_text;
      x["since"] = a.second.since;
      x["since_text"] = local_time_text(a.second.since);
      alarms.append(x);
    }
    v["alarms"] = alarms;
    if (d.have_record) {
      v["record"] = record_json(d.record);
      v["dc_screens"] = dc_screen_present(d.record.dc2) ? 2 : 1;
    }
    Json::Value line(Json::objectValue);
    line["frames_sent"] = static_cast<Json::UInt64>(d.counters.frames_sent);
    line["answers"] = static_cast<Json::UInt64>(d.counters.answers_accepted);
    line["rejections"] = static_cast<Json::UInt64>(d.counters.rejections());
    line["timeouts"] = static_cast<Json::UInt64>(d.counters.timeouts);
    v["line"] = line;
    devices.append(v);
  }
  j["devices"] = devices;
  Json::Value spans(Json::arrayValue);
  for (const AlarmSpan& s : site.spans) {
    Json::Value x = span_json(s);
    x["device"] = static_cast<Json::UInt>(s.device + 1);
    spans.append(x);
  }
  j["alarm_spans"] = spans;
  return j;
}

Json::Value span_json(const AlarmSpan& span) {
  Json::Value x(Json::objectValue);
  x["id"] = alarm_key(span.report);
  x["text"] = span.report.alarm_text;
  x["start"] = span.start;
  if (span.end > 0) x["end"] = span.end;
  return x;
}
