/*
 * Builds the JSON picture of the site from one snapshot and one `now`, so that health, ages and
 * alarms in an answer agree with each other. state_json walks the devices, judges the health of
 * each once and passes it to signal(), which decides how a value is shown. The alarm spans follow
 * in a list for the whole site, each tied to its device by number.
 */
#include "web/state_json.h"

#include "site/record_view.h"
#include "web/history_series.h"

namespace {

// A value is current only while the device is ok; otherwise it is given as
// refused, with the last value read beside it.
Json::Value signal(const SignalValue& v, Health health) {
  // The result has three shapes: a bare number while current, {"refused": "stale", "last": 54.5}
  // for a good value of a device that is not ok, and {"refused": text} when the value itself was
  // refused.
  if (v.ok && health == Health::ok) return Json::Value(double{v.value});
  Json::Value r(Json::objectValue);
  r["refused"] = v.ok ? std::string(health_name(health)) : v.refusal;
  if (v.ok) r["last"] = double{v.value};
  return r;
}

Json::Value alarm_json(const std::string& id, const ActiveAlarm& a) {
  Json::Value x(Json::objectValue);
  x["id"] = id;
  x["level"] = a.report.level;
  x["text"] = a.report.alarm_text;
  x["value"] = a.report.value_text;
  x["since"] = a.since;
  x["since_text"] = local_time_text(a.since);
  return x;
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
    // Counted from 1, the number that the device parameter of a history request takes.
    v["device"] = static_cast<Json::UInt>(i + 1);
    v["name"] = d.site->name;
    v["address"] = d.site->address;
    v["has_ac"] = d.site->has_ac;
    v["has_dc"] = d.site->has_dc;
    v["link"] = d.link_up ? "up" : "down";
    const Health health = d.health(now);
    v["health"] = health_name(health);
    // This key is present for every device, null before the first cycle, whereas last_cycle and
    // age_seconds below are then left out.
    v["last_data"] = d.last_cycle > 0 ? Json::Value(d.last_cycle) : Json::Value();
    // True for any health but ok, so a lost link counts too; "health" tells them apart.
    v["stale"] = health != Health::ok;
    v["cycle"] = static_cast<Json::UInt64>(d.cycle);
    if (d.last_cycle > 0) {
      v["last_cycle"] = d.last_cycle;
      v["last_cycle_text"] = local_time_text(d.last_cycle);
      v["age_seconds"] = now - d.last_cycle;
    }
    v["cycle_seconds"] = d.cycle_seconds;
    Json::Value values(Json::objectValue);
    values["out_v"] = signal(d.out_v, health);
    values["ac"] = signal(d.ac, health);
    v["values"] = values;
    // The communications failure first; the driver's alarms as the last
    // completed cycle left them.
    Json::Value alarms(Json::arrayValue);
    ActiveAlarm link;
    // The failure is worked out from the health at this moment and is not stored in d.alarms, so
    // it vanishes by itself once the device is ok.
    if (communication_alarm(d, now, link)) alarms.append(alarm_json(LINK_ALARM_ID, link));
    for (const auto& a : d.alarms) alarms.append(alarm_json(a.first, a.second));
    v["alarms"] = alarms;
    // What the page draws as threshold lines and compares alarm values with.
    Json::Value thresholds(Json::objectValue);
    for (const auto& t : d.thresholds) {
      Json::Value x(Json::objectValue);
      x["level"] = t.second.level;
      x["value"] = double{t.second.value};
      thresholds[t.first] = x;
    }
    v["thresholds"] = thresholds;
    // Depends on having a record, not on health: an old record stays in the answer, and the reader
    // must look at "stale" to judge it. Without a record both keys are missing.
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
    // Spans hold the position from 0; adding 1 matches the "device" numbers above. span_json
    // leaves the device to its caller.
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
  // An end of 0 marks an alarm that still lasts, so the key is left out and its absence means
  // "open".
  if (span.end > 0) x["end"] = span.end;
  return x;
}
