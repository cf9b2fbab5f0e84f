#include "web/metrics_text.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/text_serializer.h>

#include <cstring>
#include <string>
#include <vector>

#include "site/line_faults.h"

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Labels;

Family<Gauge>& gauge(prometheus::Registry& r, const std::string& name, const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(r);
}

void values(prometheus::Registry& reg, const std::string& site, const DeviceView& d) {
  const ravo36k_419_Data_t& r = d.record;
  const Labels base{{"site", site}, {"device", d.name}};
  auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> more) {
    Labels l = base;
    l.insert(more);
    return l;
  };
  if (d.has_dc) {
    auto& v = gauge(reg, "ravo36k_dc_voltage_volts", "DC bus voltage of a DC screen");
    auto& i = gauge(reg, "ravo36k_dc_current_amperes", "Load current of a DC screen");
    const dc_screen_t screens[2] = {r.dc, r.dc2};
    for (int s = 0; s < 2; ++s) {
      if (s == 1 && !dc_screen_present(screens[1])) break;
      const std::string n = std::to_string(s + 1);
      const float volts = screens[s].voltage, amps = screens[s].current;
      v.Add(with({{"screen", n}})).Set(volts);
      i.Add(with({{"screen", n}})).Set(amps);
    }
  }
  if (d.has_ac) {
    auto& ph = gauge(reg, "ravo36k_ac_phase_voltage_volts", "Phase voltage of an AC input");
    auto& hz = gauge(reg, "ravo36k_ac_frequency_hertz", "Frequency of an AC input");
    const int inputs =
        r.channel_count < AC_CHANNEL_CAPACITY ? r.channel_count : AC_CHANNEL_CAPACITY;
    for (int k = 0; k < inputs; ++k) {
      const ac_channel_t& c = r.acChannel[k];
      const std::string n = std::to_string(k + 1);
      const float a = c.a, b = c.b, cc = c.c, f = c.f;
      ph.Add(with({{"input", n}, {"phase", "a"}})).Set(a);
      ph.Add(with({{"input", n}, {"phase", "b"}})).Set(b);
      ph.Add(with({{"input", n}, {"phase", "c"}})).Set(cc);
      hz.Add(with({{"input", n}})).Set(f);
    }
  }
  auto& rv = gauge(reg, "ravo36k_rectifier_value", "Output value of one rectifier");
  const int count = r.rc_count < RC_CHANNEL_CAPACITY ? r.rc_count : RC_CHANNEL_CAPACITY;
  for (int k = 0; k < count; ++k) {
    const float value = r.rcChannel[k].value;
    rv.Add(with({{"rectifier", std::to_string(k + 1)}})).Set(value);
  }
  const float group = r.rc_value;
  gauge(reg, "ravo36k_rectifier_group_value", "The rectifier group's value").Add(base).Set(group);
  gauge(reg, "ravo36k_rectifier_count", "Rectifiers the system reports").Add(base).Set(count);
}

}  // namespace

std::string metrics_text(const SiteSnapshot& site, const prometheus::Registry& accumulated,
                         double now) {
  prometheus::Registry reg;
  auto& info = gauge(reg, "ravo36k_device_info", "A polled device and its settings (always 1)");
  auto& link = gauge(reg, "ravo36k_link_up", "1 while the device answers, 0 after 3 time-outs");
  auto& stale = gauge(reg, "ravo36k_stale",
                      "1 when no cycle completed within the last 60 s (no values shown)");
  auto& last =
      gauge(reg, "ravo36k_last_cycle_timestamp_seconds", "Unix time of the newest completed cycle");
  auto& alarm = gauge(reg, "ravo36k_alarm_active", "1 for each alarm that is active");
  auto& frames = prometheus::BuildCounter()
                     .Name("ravo36k_line_frames_total")
                     .Help("Frames on the line by kind: sent, accepted, and each rejection")
                     .Register(reg);
  auto& timeouts = prometheus::BuildCounter()
                       .Name("ravo36k_line_timeouts_total")
                       .Help("Answers that did not come in time")
                       .Register(reg);
  auto& cycles = prometheus::BuildCounter()
                     .Name("ravo36k_cycles_total")
                     .Help("Completed poll cycles")
                     .Register(reg);
  for (const DeviceView& d : site.devices) {
    const Labels base{{"site", site.site}, {"device", d.name}};
    Labels il = base;
    il.insert({{"address", std::to_string(d.address)},
               {"has_ac", d.has_ac ? "1" : "0"},
               {"has_dc", d.has_dc ? "1" : "0"},
               {"b_mode", std::to_string(d.b_mode)}});
    info.Add(il).Set(1);
    link.Add(base).Set(d.link_up ? 1 : 0);
    const bool is_stale = d.stale(now);
    stale.Add(base).Set(is_stale ? 1 : 0);
    if (d.last_cycle > 0) last.Add(base).Set(d.last_cycle);
    cycles.Add(base).Increment(static_cast<double>(d.counters.completed_cycles));
    auto frame_kind = [&](const char* kind, uint64_t n) {
      Labels l = base;
      l.insert({"kind", kind});
      frames.Add(l).Increment(static_cast<double>(n));
    };
    frame_kind("sent", d.counters.frames_sent);
    frame_kind("accepted", d.counters.answers_accepted);
    for (const RejectionKind& k : LINE_REJECTIONS) frame_kind(k.name, d.counters.*k.field);
    timeouts.Add(base).Increment(static_cast<double>(d.counters.timeouts));
    for (const auto& a : d.alarms) {
      Labels l = base;
      l.insert({{"id", a.first}, {"text", a.second.report.alarm_text}});
      alarm.Add(l).Set(1);
    }
    if (d.have_record && !is_stale) values(reg, site.site, d);
  }
  if (!site.history_file.empty()) {
    const Labels base{{"site", site.site}};
    gauge(reg, "ravo36k_history_writing",
          "1 while records are stored, 0 once storing failed (polling goes on)")
        .Add(base)
        .Set(site.history_writing ? 1 : 0);
    prometheus::BuildCounter()
        .Name("ravo36k_history_records_stored_total")
        .Help("Records stored in the history in this run")
        .Register(reg)
        .Add(base)
        .Increment(static_cast<double>(site.history_stored));
    prometheus::BuildCounter()
        .Name("ravo36k_history_records_lost_total")
        .Help("Records not stored because the history stopped")
        .Register(reg)
        .Add(base)
        .Increment(static_cast<double>(site.history_lost));
  }
  if (site.mqtt) {
    auto& refused = prometheus::BuildCounter()
                        .Name("ravo36k_mqtt_messages_refused_total")
                        .Help("Messages from the MQTT broker refused unread or unrun, by reason")
                        .Register(reg);
    refused.Add({{"site", site.site}, {"reason", "too_large"}});  // the family shows from the start
    for (const auto& r : site.mqtt_refused)
      refused.Add({{"site", site.site}, {"reason", r.first}})
          .Increment(static_cast<double>(r.second));
  }
  std::vector<prometheus::MetricFamily> families = reg.Collect();
  for (auto& f : accumulated.Collect()) families.push_back(std::move(f));
  return prometheus::TextSerializer().Serialize(families);
}
