// What Home Assistant receives, checked against its own rules by a small
// validator: discovery topics and entity ids that are slugs (lower case
// ASCII, one '_' between runs, none at the ends), unique ids, units that
// fit their device class, availability topics that do say "online", the
// stale time as expire_after, the origin; and the order at start: the site
// online, every configuration, the device online, then its states.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/mqtt/received.h"

#ifdef RAVO_TOOL

namespace {

using namespace std::chrono_literals;

// Home Assistant's rule for ASCII text, written here apart from the tool's.
std::string slug(const std::string& s) {
  // Any run of other bytes becomes one '_', but only once a kept character follows, so runs at
  // either end leave nothing. An Ä is dropped as a separator here: "Rack Ä-1" gives "rack_1".
  std::string out;
  bool gap = false;
  for (char c : s) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '_';
    gap = false;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

std::vector<std::string> levels(const std::string& topic) {
  std::vector<std::string> v;
  std::size_t at = 0;
  for (std::size_t slash; (slash = topic.find('/', at)) != std::string::npos; at = slash + 1)
    v.push_back(topic.substr(at, slash - at));
  // The rest after the last slash is added outside the loop, so a topic without a slash still
  // gives one level.
  v.push_back(topic.substr(at));
  return v;
}

// Every breach of the rules in what was received; empty when none.
std::vector<std::string> ha_problems(const std::vector<Received>& all) {
  std::vector<std::string> p;
  std::set<std::string> ids, online, stated;
  // Topics are gathered from the whole list first, because a configuration may name topics that
  // speak only after it. Order is left to the test.
  for (const Received& r : all) {
    if (r.payload == "online") online.insert(r.topic);
    if (!r.payload.empty()) stated.insert(r.topic);
  }
  const std::map<std::string, std::string> unit_of = {
      {"voltage", "V"}, {"current", "A"}, {"frequency", "Hz"}};
  for (const Received& r : all) {
    if (r.topic.rfind("homeassistant/", 0) != 0 || r.payload.empty() ||
        r.topic == "homeassistant/status")
      continue;
    const std::vector<std::string> l = levels(r.topic);
    const auto bad = [&](const std::string& what) { p.push_back(r.topic + ": " + what); };
    if (l.size() != 5 || l[4] != "config") bad("not <prefix>/<component>/<node>/<object>/config");
    // The levels indexed below exist only when there are five; a wrong last level alone is
    // reported and the remaining rules still run.
    if (l.size() != 5) continue;
    const std::string component = l[1];
    if (component != "sensor" && component != "binary_sensor") bad("component " + component);
    // A text is a slug exactly when slugging leaves it unchanged.
    if (slug(l[2]) != l[2] || slug(l[3]) != l[3]) bad("node or object not a slug");
    const Json::Value c = parse(r.payload);
    // Checked before any lookup by key. In an object, a missing key reads as null and then as an
    // empty string, so absent fields are reported below.
    if (!c.isObject()) {
      bad("not a JSON object");
      continue;
    }
    const std::string id = c["unique_id"].asString();
    // insert() says false for an id already held, so ids must differ across all configurations,
    // whatever their component.
    if (id.empty() || !ids.insert(id).second) bad("unique_id empty or repeated: " + id);
    const std::string entity = c["default_entity_id"].asString();
    // Without a dot, find() + 1 wraps to 0 and the whole text is taken, which then fails for want
    // of the "sensor." prefix.
    if (entity != component + "." + slug(entity.substr(entity.find('.') + 1)) ||
        entity.substr(entity.find('.') + 1) != id)
      bad("default_entity_id " + entity + " is not " + component + ".<its slug>");
    if (!c["device"]["identifiers"].isArray() || c["device"]["identifiers"].empty())
      bad("no device identifiers");
    if (c["origin"]["name"].asString().empty() || c["origin"]["sw_version"].asString().empty() ||
        c["origin"].isMember("support_url"))
      bad("origin " + c["origin"].toStyledString());
    if (!c["availability"].isArray() || c["availability"].empty()) bad("no availability");
    for (const Json::Value& a : c["availability"])
      if (!online.count(a["topic"].asString())) bad("never online: " + a["topic"].asString());
    if (!stated.count(c["state_topic"].asString())) bad("nothing on the state topic");
    const std::string cls = c["device_class"].asString();
    if (component == "sensor") {
      // count() comes first because at() throws for a class outside the table.
      if (!unit_of.count(cls) || c["unit_of_measurement"].asString() != unit_of.at(cls))
        bad("device_class " + cls + " with unit " + c["unit_of_measurement"].asString());
      if (c["state_class"].asString() != "measurement") bad("state_class");
      // The type is tested first, so a text "60" is a breach too.
      if (!c["expire_after"].isInt() || c["expire_after"].asInt() != 60) bad("expire_after");
    } else if (cls != "connectivity" && cls != "problem") {
      bad("binary device_class " + cls);
    }
  }
  // Without this, a run that announced nothing would pass with no breaches.
  if (ids.empty()) p.push_back("no configuration at all");
  return p;
}

TEST(MqttHomeAssistant, DiscoveryFollowsItsRulesAndComesBeforeTheFirstState) {
  TestBroker broker;
  ASSERT_TRUE(broker.why_not().empty()) << broker.why_not();
  TestSubscriber sub(broker.port(), "#");
  // Connected before the tool starts, so that arrival order can be judged from the first message.
  ASSERT_TRUE(sub.wait_connected(5s));
  const std::string config = ::testing::TempDir() + "/mqtt_ha_names.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it.
  std::ofstream(config) << R"({"address": 1, "name": "Rack Ä-1", "appSetting": {"has_dc": "1"}})";
  const ToolRun run = run_tool({"poll", "--no-pacing", "--cycles", "3", "--json", "--config",
                                config, "--mqtt", broker.url(), "--site", "North 7"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The tool has exited, but its messages may still be on their way; the list is read once the
  // site's "offline" has arrived.
  ASSERT_TRUE(
      sub.wait_for([](auto& m) { return has(m, "ravo36k/north_7/availability", "offline"); }, 10s));
  const std::vector<Received> all = sub.messages();
  for (const std::string& problem : ha_problems(all)) ADD_FAILURE() << problem;

  // The names as the README says: slugs of the site and the device.
  std::size_t site_online = all.size(), last_config = 0, device_online = all.size(),
              first_state = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Received& r = all[i];
    if (r.topic == "ravo36k/north_7/availability" && r.payload == "online")
      site_online = std::min(site_online, i);
    if (r.topic.rfind("homeassistant/", 0) == 0 && !r.payload.empty()) {
      last_config = i;
      // The tool must turn Ä into a, giving "rack_a_1", so the expected name is spelled out
      // instead of built with slug().
      EXPECT_NE(r.topic.find("/ravo36k_north_7_rack_a_1/"), std::string::npos) << r.topic;
    }
    if (r.topic == "ravo36k/north_7/rack_a_1/availability" && r.payload == "online")
      device_online = std::min(device_online, i);
    if (r.topic == "ravo36k/north_7/rack_a_1/state") first_state = std::min(first_state, i);
  }
  EXPECT_LT(site_online, last_config);
  // The last configuration is compared with the first device "online", so every configuration has
  // to precede it.
  EXPECT_LT(last_config, device_online);
  EXPECT_LT(device_online, first_state);
  // A first position left at all.size() means never seen. A missing state would pass the
  // comparison above, so it is caught here.
  EXPECT_LT(first_state, all.size());
}

TEST(MqttHomeAssistant, NamesThatSlugAlikeAreRefusedAtStart) {
  const std::string config = ::testing::TempDir() + "/mqtt_ha_alike.json";
  std::ofstream(config)
      << R"([{"address": 1, "name": "Rack A"}, {"address": 2, "name": "rack-a"}])";
  // No broker is started here; the refusal has to come from the names, which both slug to
  // "rack_a".
  const ToolRun run = run_tool({"poll", "--no-pacing", "--cycles", "1", "--config", config,
                                "--mqtt", "mqtt://127.0.0.1:1", "--site", "n7"});
  EXPECT_NE(run.exit_code, 0);
  const std::vector<std::string> lines = lines_of(run.err);
  // Exactly one line is allowed, and the test stops here otherwise, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find("Rack A and rack-a both make"), std::string::npos) << run.err;
  EXPECT_NE(lines[0].find("rack_a"), std::string::npos) << run.err;
}

}  // namespace

#endif
