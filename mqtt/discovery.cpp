/*
 * Builds the topics and JSON payloads of one device's Home Assistant configurations. record_shape
 * reads from a raw record how many AC inputs and rectifiers there are and whether a second DC
 * screen shows; discovery_configs takes that shape, the site's flags and the alarm list through a
 * Builder, which collects the results in `out`. Each entity starts from base() and adds its own
 * topics and templates. Nothing is published here: the caller gets the list.
 */
#include "mqtt/discovery.h"

#include <json/value.h>

#include <cstring>

#include "mqtt/json_text.h"
#include "protocol/record.h"

// site_slug "north" and key "7" give "ravo36k_north_7". Home Assistant knows entities by their
// unique_id, which starts with this text, so another format would make them appear as new ones.
std::string SiteTopics::node(const std::string& key) const {
  return "ravo36k_" + site_slug + "_" + key;
}

bool record_shape(const std::vector<unsigned char>& record, RecordShape& shape) {
  ravo36k_419_Data_t r;
  // On a size mismatch `shape` is left untouched.
  if (record.size() != sizeof r) return false;
  std::memcpy(&r, record.data(), sizeof r);
  shape.ac_inputs = r.channel_count < 2 ? r.channel_count : 2;
  // The count comes from the record, so it is capped at the array's length to keep later indexes
  // such as rcChannel[i] inside it.
  const unsigned capacity = sizeof r.rcChannel / sizeof r.rcChannel[0];
  shape.rectifiers = r.rc_count < capacity ? r.rc_count : capacity;
  const float v2 = r.dc2.voltage;
  // An all-zero second screen is taken as absent; one non-zero count is enough to show it, even at
  // 0 V.
  shape.dc2 = v2 != 0.0f || r.dc2.m_count != 0 || r.dc2.n_count != 0;
  return true;
}

namespace {

struct Builder {
  const SiteTopics& topics;
  const MqttDevice& device;
  int expire_after_s;
  std::vector<DiscoveryConfig> out;

  Json::Value device_block() const {
    Json::Value d(Json::objectValue);
    // The same identifier in each configuration makes Home Assistant group the entities under one
    // device.
    d["identifiers"].append(topics.node(device.key()));
    d["name"] = device.site.name + " (" + topics.site + ")";
    d["manufacturer"] = "ravo36k";
    d["model"] =
        "48 V DC power system, YD/T 1363.3, address " + std::to_string(device.site.address);
    d["suggested_area"] = topics.site;
    return d;
  }

  Json::Value base(const char* component, const std::string& object,
                   const std::string& name) const {
    Json::Value c(Json::objectValue);
    c["name"] = name;
    c["unique_id"] = topics.node(device.key()) + "_" + object;
    // The entity id Home Assistant gives it first ("object_id" in older releases).
    c["default_entity_id"] =
        std::string(component) + "." + topics.node(device.key()) + "_" + object;
    c["device"] = device_block();
    Json::Value origin(Json::objectValue);
    origin["name"] = "ravo36k";
    origin["sw_version"] = RAVO_VERSION;
    c["origin"] = origin;
    // With "all", an entity is available only while each listed topic says so; the site's comes
    // first, and sensor() and alarm() append the device's own.
    c["availability_mode"] = "all";
    Json::Value site(Json::objectValue);
    site["topic"] = topics.availability();
    c["availability"].append(site);
    return c;
  }

  void sensor(const std::string& object, const std::string& name, const std::string& path,
              const char* device_class, const char* unit) {
    Json::Value c = base("sensor", object, name);
    Json::Value own(Json::objectValue);
    own["topic"] = topics.device(device.key(), "availability");
    c["availability"].append(own);
    c["state_topic"] = topics.device(device.key(), "state");
    // `path` must match the names under "record" in the state JSON: "dc.voltage" gives "{{
    // value_json.record.dc.voltage }}".
    c["value_template"] = "{{ value_json.record." + path + " }}";
    c["device_class"] = device_class;
    c["unit_of_measurement"] = unit;
    c["state_class"] = "measurement";
    c["suggested_display_precision"] = 2;
    // A tool that hangs leaves its last values behind: shown unknown once stale.
    c["expire_after"] = expire_after_s;
    out.push_back({topics.config("sensor", device.key(), object), json_text(c)});
  }

  void link() {
    Json::Value c = base("binary_sensor", "link", "Link");
    // Here the device's availability is the state itself; listed as availability too, it would
    // make the entity unavailable instead of showing the link as down.
    c["state_topic"] = topics.device(device.key(), "availability");
    c["payload_on"] = "online";
    c["payload_off"] = "offline";
    c["device_class"] = "connectivity";
    out.push_back({topics.config("binary_sensor", device.key(), "link"), json_text(c)});
  }

  // The device's health ("ok", "link down", "stale", "never answered") as a
  // problem: available with the site, so it reports exactly while the
  // device's own values are unavailable.
  void health() {
    Json::Value c = base("binary_sensor", "health", "Communication");
    c["state_topic"] = topics.device(device.key(), "health");
    c["value_template"] = "{{ 'OFF' if value == 'ok' else 'ON' }}";
    c["payload_on"] = "ON";
    c["payload_off"] = "OFF";
    c["device_class"] = "problem";
    c["json_attributes_topic"] = topics.device(device.key(), "health");
    // The health topic carries plain text but attributes must be a JSON object, so the template
    // wraps it: stale becomes {"health": "stale"}.
    c["json_attributes_template"] = "{{ {'health': value} | tojson }}";
    out.push_back({topics.config("binary_sensor", device.key(), "health"), json_text(c)});
  }

  void alarm(const AlarmKind& a) {
    Json::Value c = base("binary_sensor", "alarm_" + a.id, a.text);
    Json::Value own(Json::objectValue);
    own["topic"] = topics.device(device.key(), "availability");
    c["availability"].append(own);
    // One topic serves both the state, read from its "state" member, and the attributes.
    c["state_topic"] = topics.alarm(device.key(), a.id);
    c["json_attributes_topic"] = topics.alarm(device.key(), a.id);
    c["value_template"] = "{{ value_json.state }}";
    c["payload_on"] = "ON";
    c["payload_off"] = "OFF";
    c["device_class"] = "problem";
    out.push_back({topics.config("binary_sensor", device.key(), "alarm_" + a.id), json_text(c)});
  }
};

}  // namespace

// With both flags set, one AC input, no second DC screen, three rectifiers and no alarms, this
// gives 2 + 4 + 3 sensors plus rectifier voltage, link and health: 12 configurations. Rectifiers
// and those last three do not depend on the flags.
std::vector<DiscoveryConfig> discovery_configs(const SiteTopics& topics, const MqttDevice& device,
                                               const RecordShape& shape,
                                               const std::vector<AlarmKind>& alarms,
                                               int expire_after_s) {
  Builder b{topics, device, expire_after_s, {}};
  if (device.site.has_dc) {
    b.sensor("dc1_voltage", "DC voltage", "dc.voltage", "voltage", "V");
    b.sensor("dc1_current", "DC current", "dc.current", "current", "A");
    if (shape.dc2) {
      b.sensor("dc2_voltage", "DC screen 2 voltage", "dc2.voltage", "voltage", "V");
      b.sensor("dc2_current", "DC screen 2 current", "dc2.current", "current", "A");
    }
  }
  if (device.site.has_ac) {
    for (unsigned i = 0; i < shape.ac_inputs; ++i) {
      const std::string n = std::to_string(i + 1);
      // Names count from 1, record indexes from 0: i = 1 gives "ac2_a_voltage", read from
      // "acChannel[1].a".
      const std::string at = "acChannel[" + std::to_string(i) + "].";
      for (const char* phase : {"a", "b", "c"})
        b.sensor("ac" + n + "_" + phase + "_voltage",
                 "AC input " + n + " phase " + static_cast<char>(phase[0] - 'a' + 'A') + " voltage",
                 at + phase, "voltage", "V");
      b.sensor("ac" + n + "_frequency", "AC input " + n + " frequency", at + "f", "frequency",
               "Hz");
    }
  }
  for (unsigned i = 0; i < shape.rectifiers; ++i) {
    const std::string n = std::to_string(i + 1);
    b.sensor("rectifier" + n + "_current", "Rectifier " + n + " current",
             "rcChannel[" + std::to_string(i) + "].value", "current", "A");
  }
  b.sensor("rectifier_voltage", "Rectifier output voltage", "rc_value", "voltage", "V");
  b.link();
  b.health();
  for (const AlarmKind& a : alarms) b.alarm(a);
  return b.out;
}
