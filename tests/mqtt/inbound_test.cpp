// What the publisher makes of a message from the broker, without a broker:
// Home Assistant's slug of names, the bounded JSON reader, and the decision
// for each topic and payload (a command, a refusal and why, a retained one
// cleared), with the ranges and the time window of commands.
#include "mqtt/inbound.h"

#include <gtest/gtest.h>

#include "host/json_text.h"
#include "site/ha_slug.h"

namespace {

TEST(HaSlug, AsHomeAssistantMakesEntityIds) {
  const struct {
    const char* name;
    const char* slug;
  } cases[] = {
      {"north-7", "north_7"},
      {"North 7", "north_7"},
      {"north_7", "north_7"},
      {"  --Rack  A--  ", "rack_a"},
      {"Ärger über Öl", "arger_uber_ol"},
      {"Straße", "strasse"},
      {"Łódź Œuvre", "lodz_oeuvre"},
      {"e\xCC\x81t\xC3\xA9", "ete"},  // a combining accent, then a composed one
      {"北7", "7"},
      {"北京", ""},
      {"a\xFF"
       "b\xC3",
       "a_b"},  // bytes that are not UTF-8
      {"5°C", "5degc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ha_slug(c.name), c.slug) << c.name;
    EXPECT_EQ(ha_slug(c.slug), c.slug) << "a slug is its own slug: " << c.slug;
  }
}

TEST(BoundedJson, SizeAndNestingAreRefusedBeforeTheReaderRecurses) {
  const auto nest = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const struct {
    std::string text;
    JsonRefusal expected;
    std::size_t max_bytes = 4096;
  } cases[] = {
      {nest(16), JsonRefusal::ok},
      {nest(17), JsonRefusal::too_deep},
      {nest(100000), JsonRefusal::too_large},
      {nest(100000), JsonRefusal::too_deep, 1u << 20},
      {"[\"[[[[[[[[[[[[[[[[[[[[\\\"[[[[\"]", JsonRefusal::ok},  // brackets in strings do not count
      {std::string(5000, ' ') + "1", JsonRefusal::too_large},
      {"{\"a\": 1,}", JsonRefusal::invalid},
      {"[1] [2]", JsonRefusal::invalid},
  };
  for (const auto& c : cases) {
    Json::Value v;
    std::string problem;
    EXPECT_EQ(parse_json_bounded(c.text, c.max_bytes, 16, v, problem), c.expected)
        << c.text.substr(0, 40) << ": " << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
  }
}

InboundContext site() {
  InboundContext c;
  c.topics.prefix = "ravo36k/n7";
  c.topics.discovery_prefix = "homeassistant";
  c.device_keys = {"plant"};
  auto ranges = default_set_ranges();
  ranges["006202"] = {44.0, 56.0};
  c.ranges = {ranges};
  c.commands = true;
  return c;
}

std::string local_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

TEST(Inbound, EachMessageIsACommandOrARefusalWithItsReason) {
  const std::time_t now = std::time(nullptr);
  using K = Inbound::Kind;
  const std::string dc = "ravo36k/n7/plant/set/dc", tm = "ravo36k/n7/plant/set/time";
  const std::string soon = local_text(now + 3600), later = local_text(now + 3 * 86400);
  const std::string bomb = std::string(1001, '[') + std::string(1001, ']');
  const struct {
    std::string topic;
    std::string payload;
    bool retained;
    K kind;
    const char* reason;  // of a refusal
    const char* status;  // of the result due, "" for none
    bool clear;
  } cases[] = {
      {dc, R"({"signal_id": "006201", "value": 53.5})", false, K::command, "", "", false},
      {dc, R"({"signal_id": "006201", "value": 58.0})", false, K::command, "", "", false},
      {dc, R"({"signal_id": "006201", "value": 58.01})", false, K::refused, "out_of_range",
       "refused", false},
      {dc, R"({"signal_id": "006201", "value": -1e9})", false, K::refused, "out_of_range",
       "refused", false},
      {dc, R"({"signal_id": "006202", "value": "57"})", false, K::refused, "out_of_range",
       "refused", false},
      {dc, R"({"signal_id": "006201", "value": "5x"})", false, K::command, "", "", false},
      {tm, R"({"time": ")" + soon + R"("})", false, K::command, "", "", false},
      {tm, R"({"time": ")" + later + R"("})", false, K::refused, "out_of_range", "refused", false},
      {tm, R"({"time": ")" + later + R"(", "force": true})", false, K::command, "", "", false},
      {tm, R"({"time": "1969-12-31 23:59:59"})", false, K::refused, "out_of_range", "refused",
       false},
      {tm, R"({"time": "9999-12-31 23:59:59"})", false, K::refused, "out_of_range", "refused",
       false},
      {tm, "", false, K::ignored, "", "", false},  // how a retained message is cleared
      {tm, "{}", true, K::refused, "retained_command", "refused", true},
      {dc, bomb, false, K::refused, "too_deep", "malformed", false},
      {dc, bomb, true, K::refused, "too_deep", "malformed", true},
      {dc, std::string(4097, '1'), false, K::refused, "too_large", "malformed", false},
      {dc, "{", false, K::refused, "not_json", "malformed", false},
      {dc, R"({"signal_id": 6201})", false, K::refused, "bad_command", "malformed", false},
      {"ravo36k/n7/ghost/remote", "{}", true, K::refused, "unknown_device", "", true},
      {"ravo36k/n7/discovery", bomb, true, K::refused, "too_deep", "", false},
      {"ravo36k/n7/discovery", "[]", true, K::refused, "bad_record", "", false},
      {"ravo36k/n7/discovery", R"({"plant": []})", true, K::index, "", "", false},
      {"ravo36k/n7/discovery", R"({"plant": ["a", 1]})", true, K::refused, "bad_record", "", false},
      {"homeassistant/status", "online", false, K::ha_online, "", "", false},
      {"homeassistant/status", "offline", false, K::ignored, "", "", false},
      {"homeassistant/status", bomb, true, K::refused, "bad_status", "", false},
      {"ravo36k/n7/plant/state", "{}", false, K::refused, "unexpected_topic", "", false},
  };
  const InboundContext context = site();
  for (const auto& c : cases) {
    MqttReceived m;
    m.topic = c.topic;
    m.payload = c.payload;
    m.size = c.payload.size();
    m.retained = c.retained;
    const Inbound in = read_inbound(context, m, now);
    const std::string at = c.topic + " " + c.payload.substr(0, 60);
    EXPECT_EQ(in.kind, c.kind) << at << ": " << in.why;
    EXPECT_EQ(in.reason, c.reason) << at;
    EXPECT_EQ(in.answer, *c.status != '\0') << at;
    if (in.answer) {
      EXPECT_EQ(in.refusal.status, c.status) << at;
    }
    EXPECT_EQ(in.clear, c.clear) << at;
    if (in.reason == "out_of_range") {
      EXPECT_EQ(in.refusal.range.size(), 2u) << at;
      EXPECT_NE(in.refusal.detail.find("nothing was sent"), std::string::npos) << at;
    }
  }
}

TEST(Inbound, WithCommandsOffNoCommandTopicIsTaken) {
  InboundContext c = site();
  c.commands = false;
  MqttReceived m;
  m.topic = "ravo36k/n7/plant/remote";
  m.payload = R"({"control_id": "419500201001"})";
  m.size = m.payload.size();
  EXPECT_EQ(read_inbound(c, m, std::time(nullptr)).reason, "unexpected_topic");
}

TEST(CommandResult, EchoesAtMostItsLimit) {
  MqttCommand c;
  c.kind = MqttCommandKind::set_dc;
  c.correlation = std::string(300, 'c');
  const std::string r =
      result_payload(c.kind, c, {"malformed", -1, "", "value " + std::string(100000, '9'), {}});
  EXPECT_LT(r.size(), 2 * RESULT_ECHO_LIMIT) << r;
  EXPECT_NE(r.find("is not echoed"), std::string::npos) << r;
  c.correlation = "c-1";
  EXPECT_NE(result_payload(c.kind, c, {"accepted", 0, "normal", "ok", {}}).find("\"c-1\""),
            std::string::npos);
}

}  // namespace
