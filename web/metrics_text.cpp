/*
 * Turns one snapshot of the site into Prometheus text. metrics_text fills a registry of its own on
 * each call, device by device, and hands a device to values() for its readings only while its
 * health is ok and it has a record. The families of that registry are then joined with those of
 * the accumulated one and serialized together. As the local registry is dropped on return, a
 * reading that is no longer current leaves no series behind.
 */
#include "web/metrics_text.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/text_serializer.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "site/line_faults.h"

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Labels;

// The double nearest to the shortest decimal that reads back as `v`, so
// that the text form shows 54.7 and not the float widened, 54.70000076293945.
double shortest(float v) {
  char buf[32];
  // Without a precision, to_chars writes the fewest digits that read back as the same float. That
  // is at most 15 characters, so the call cannot run out of room, and the byte held back takes the
  // NUL that strtod needs.
  const auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

// Registering a name that the registry already holds returns the existing family, so values() may
// ask for the same family once per device and all devices end up under one name.
Family<Gauge>& gauge(prometheus::Registry& r, const std::string& name, const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(r);
}

// Expects a current record; the caller checks that. Labels count screens, inputs and rectifiers
// from 1 while the arrays count from 0, so acChannel[0] is published as input="1".
void values(prometheus::Registry& reg, const std::string& site, const DeviceView& d) {
  const ravo36k_419_Data_t& r = d.record;
  const Labels base{{"site", site}, {"device", d.site->name}};
  auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> more) {
    Labels l = base;
    // insert keeps a key that is already there, so `more` can add labels but cannot replace site
    // or device.
    l.insert(more);
    return l;
  };
  if (d.site->has_dc) {
    auto& v = gauge(reg, "ravo36k_dc_voltage_volts", "DC bus voltage of a DC screen");
    auto& i = gauge(reg, "ravo36k_dc_current_amperes", "Load current of a DC screen");
    const dc_screen_t screens[2] = {r.dc, r.dc2};
    for (int s = 0; s < 2; ++s) {
      // Screen 1 is published for every device with DC, screen 2 only when the record holds one,
      // so a single-screen system shows no series for a second.
      if (s == 1 && !dc_screen_present(screens[1])) break;
      const std::string n = std::to_string(s + 1);
      v.Add(with({{"screen", n}})).Set(shortest(screens[s].voltage));
      i.Add(with({{"screen", n}})).Set(shortest(screens[s].current));
    }
  }
  if (d.site->has_ac) {
    auto& ph = gauge(reg, "ravo36k_ac_phase_voltage_volts", "Phase voltage of an AC input");
    auto& hz = gauge(reg, "ravo36k_ac_frequency_hertz", "Frequency of an AC input");
    // The count comes out of the record, so it is capped before it is used to index the channels.
    // The rectifier count below is capped for the same reason.
    const int inputs =
        r.channel_count < AC_CHANNEL_CAPACITY ? r.channel_count : AC_CHANNEL_CAPACITY;
    for (int k = 0; k < inputs; ++k) {
      const ac_channel_t& c = r.acChannel[k];
      const std::string n = std::to_string(k + 1);
      ph.Add(with({{"input", n}, {"phase", "a"}})).Set(shortest(c.a));
      ph.Add(with({{"input", n}, {"phase", "b"}})).Set(shortest(c.b));
      ph.Add(with({{"input", n}, {"phase", "c"}})).Set(shortest(c.c));
      hz.Add(with({{"input", n}})).Set(shortest(c.f));
    }
  }
  auto& rv = gauge(reg, "ravo36k_rectifier_current_amperes", "Output current of one rectifier");
  const int count = r.rc_count < RC_CHANNEL_CAPACITY ? r.rc_count : RC_CHANNEL_CAPACITY;
  for (int k = 0; k < count; ++k)
    rv.Add(with({{"rectifier", std::to_string(k + 1)}})).Set(shortest(r.rcChannel[k].value));
  gauge(reg, "ravo36k_rectifier_output_voltage_volts", "Output voltage of the rectifier group")
      .Add(base)
      .Set(shortest(r.rc_value));
  gauge(reg, "ravo36k_rectifiers", "Rectifiers the system reports").Add(base).Set(count);
}

}  // namespace

std::string metrics_text(const SiteSnapshot& site, const prometheus::Registry& accumulated,
                         double now) {
  // The family references taken below point into this registry, so it has to outlive every use of
  // them.
  prometheus::Registry reg;
  auto& info = gauge(reg, "ravo36k_device_info", "A polled device and its settings (always 1)");
  auto& link = gauge(reg, "ravo36k_link_up", "1 while the device answers, 0 after 3 time-outs");
  auto& state = gauge(reg, "ravo36k_device_state",
                      "1 for the device's health (ok, link down, stale: no cycle for 60 s, "
                      "never answered), 0 for the others; values and alarms only while ok");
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
    const Labels base{{"site", site.site}, {"device", d.site->name}};
    Labels il = base;
    il.insert({{"address", std::to_string(d.site->address)},
               {"has_ac", d.site->has_ac ? "1" : "0"},
               {"has_dc", d.site->has_dc ? "1" : "0"},
               {"b_mode", std::to_string(d.site->b_mode)}});
    info.Add(il).Set(1);
    link.Add(base).Set(d.link_up ? 1 : 0);
    const Health health = d.health(now);
    // Each state gets its series, 1 for the current one and 0 for the rest: a stale device gives
    // state="stale" 1 and the other three 0. A query then finds a 0 instead of a missing series.
    for (Health h : {Health::ok, Health::link_down, Health::stale, Health::never_answered}) {
      Labels l = base;
      l.insert({"state", health_name(h)});
      state.Add(l).Set(h == health ? 1 : 0);
    }
    // Before the first completed cycle the series is left out, as a 0 would read as a time in
    // 1970.
    if (d.last_cycle > 0) last.Add(base).Set(d.last_cycle);
    // The counter was created just now and stands at 0, so one increment by the running total
    // makes it equal to that total. The same holds for the frame, time-out, history and MQTT
    // counters.
    cycles.Add(base).Increment(static_cast<double>(d.counters.completed_cycles));
    auto frame_kind = [&](const char* kind, uint64_t n) {
      Labels l = base;
      l.insert({"kind", kind});
      frames.Add(l).Increment(static_cast<double>(n));
    };
    frame_kind("sent", d.counters.frames_sent);
    frame_kind("accepted", d.counters.answers_accepted);
    // k.field is a pointer to a member of the counters, so a kind added to LINE_REJECTIONS is
    // published without a change here.
    for (const RejectionKind& k : LINE_REJECTIONS) frame_kind(k.name, d.counters.*k.field);
    timeouts.Add(base).Increment(static_cast<double>(d.counters.timeouts));
    // Everything above is published whatever the health, so that a failed device can still be
    // diagnosed. Alarms and readings must stay below this line, or they would be shown for a
    // device that no longer answers.
    if (health != Health::ok) continue;
    for (const auto& a : d.alarms) {
      Labels l = base;
      // The level and text are labels too, so an alarm whose level changes continues as a
      // different series.
      l.insert({{"id", a.first},
                {"level", std::to_string(a.second.report.level)},
                {"text", a.second.report.alarm_text}});
      alarm.Add(l).Set(1);
    }
    if (d.have_record) values(reg, site.site, d);
  }
  if (!site.history_file.empty()) {
    const Labels base{{"site", site.site}};
    gauge(reg, "ravo36k_history_writing",
          "1 while records are stored, 0 while storing fails (polling goes on, storing is retried)")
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
        .Help("Records the policy wanted that could not be stored (a full disk, say)")
        .Register(reg)
        .Add(base)
        .Increment(static_cast<double>(site.history_lost));
  }
  if (site.mqtt) {
    auto& refused = prometheus::BuildCounter()
                        .Name("ravo36k_mqtt_messages_refused_total")
                        .Help("Messages from the MQTT broker refused unread or unrun, by reason")
                        .Register(reg);
    // Add creates the counter at 0. If the snapshot also has a too_large count, the loop gets this
    // same counter back and raises it, so no duplicate appears.
    refused.Add({{"site", site.site}, {"reason", "too_large"}});  // the family shows from the start
    for (const auto& r : site.mqtt_refused)
      refused.Add({{"site", site.site}, {"reason", r.first}})
          .Increment(static_cast<double>(r.second));
  }
  std::vector<prometheus::MetricFamily> families = reg.Collect();
  // The two lists are only joined, not merged: a name used in both registries would come out as
  // two families, so names must differ between them.
  for (auto& f : accumulated.Collect()) families.push_back(std::move(f));
  return prometheus::TextSerializer().Serialize(families);
}
