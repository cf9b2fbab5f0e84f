#include <gtest/gtest.h>
#include <json/reader.h>

#include <fstream>

#include "mqtt/commands.h"
#include "mqtt/mqtt_settings.h"
#include "tests/mqtt/test_dir.h"

namespace {

Json::Value json(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

TEST(MqttUrl, HostPortAndTls) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    bool tls;
  } cases[] = {
      {"mqtt://broker", "broker", 1883, false},
      {"mqtt://127.0.0.1:1884", "127.0.0.1", 1884, false},
      {"mqtts://broker.example:8884/", "broker.example", 8884, true},
      {"mqtts://broker", "broker", 8883, true},
      {"mqtt://[::1]:1999", "::1", 1999, false},
  };
  for (const Case& c : cases) {
    MqttSettings s;
    apply_mqtt_url(c.url, s);
    EXPECT_EQ(s.host, c.host) << c.url;
    EXPECT_EQ(s.port, c.port) << c.url;
    EXPECT_EQ(s.tls, c.tls) << c.url;
  }
}

TEST(MqttUrl, RefusedInOneLineNamingTheUrl) {
  for (const char* url : {"tcp://broker", "mqtt://", "mqtt://broker:0", "mqtt://broker:65536",
                          "mqtt://broker:x", "mqtt://user:secret@broker", "mqtt://broker/topic"}) {
    MqttSettings s;
    try {
      apply_mqtt_url(url, s);
      ADD_FAILURE() << url << " taken";
    } catch (const MqttSettingsError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(url), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      // A password typed into the URL is never repeated elsewhere than the URL itself.
    }
  }
}

TEST(MqttSection, DefaultsAndMembers) {
  const MqttSettings d = parse_mqtt_section(json(R"({"url": "mqtt://10.0.0.5"})"), "site.json");
  EXPECT_FALSE(d.commands);  // commands stay off unless asked for
  EXPECT_TRUE(d.discovery);
  EXPECT_EQ(d.prefix, "ravo36k");
  EXPECT_EQ(d.discovery_prefix, "homeassistant");
  EXPECT_EQ(d.port, 1883);
  EXPECT_EQ(d.protocol, 5);

  const MqttSettings s = parse_mqtt_section(json(R"({
      "url": "mqtts://central:8884", "ca_file": "/etc/ca.pem", "username": "site7",
      "password_file": "/etc/ravo36k/mqtt.pw", "client_id": "c7", "prefix": "plant/power",
      "site": "north-7", "discovery_prefix": "ha", "discovery": false, "commands": true,
      "protocol": 3, "queue": 50, "keepalive": 10})"),
                                            "site.json");
  EXPECT_TRUE(s.tls);
  EXPECT_EQ(s.port, 8884);
  EXPECT_EQ(s.ca_file, "/etc/ca.pem");
  EXPECT_EQ(s.password_file, "/etc/ravo36k/mqtt.pw");
  EXPECT_EQ(s.prefix, "plant/power");
  EXPECT_EQ(s.site, "north-7");
  EXPECT_TRUE(s.commands);
  EXPECT_FALSE(s.discovery);
  EXPECT_EQ(s.protocol, 3);
  EXPECT_EQ(s.queue_limit, 50u);
}

TEST(MqttSection, ErrorsNameTheMember) {
  struct Case {
    const char* section;
    const char* start;  // the error begins with this
  } cases[] = {
      {R"([])", "site.json: mqtt: must be an object"},
      {R"({})", "site.json: mqtt.url: missing"},
      {R"({"url": "ftp://x"})", "site.json: mqtt.url: broker URL ftp://x"},
      {R"({"url": 5})", "site.json: mqtt.url: must be a text (URL), not 5"},
      {R"({"url": "mqtt://x", "password": "hunter2"})", "site.json: mqtt.password: not taken"},
      {R"({"url": "mqtt://x", "protcol": 5})",
       "site.json: mqtt: unknown member \"protcol\" (did you mean \"protocol\"?)"},
      {R"({"url": "mqtt://x", "retain": 5})",
       "site.json: mqtt: unknown member \"retain\" (known: url, ca_file, username"},
      {R"({"url": "mqtt://x", "commands": "yes"})",
       "site.json: mqtt.commands: must be true or false, not \"yes\""},
      {R"({"url": "mqtt://x", "protocol": 4})",
       "site.json: mqtt.protocol: must be 5 or 3 (MQTT 3.1.1), not 4"},
      {R"({"url": "mqtt://x", "queue": 0})",
       "site.json: mqtt.queue: must be a whole number from 1 to 1000000, not 0"},
      {R"({"url": "mqtt://x", "queue": 14078953120434720312})",
       "site.json: mqtt.queue: must be a whole number from 1 to 1000000, not 14078953120434720312"},
      {R"({"url": "mqtt://x", "site": "a/b"})", "site.json: mqtt.site: not a topic level"},
      {R"({"url": "mqtt://x", "prefix": "a/#"})", "site.json: mqtt.prefix: not a topic prefix"},
      {R"({"url": "mqtt://x", "ca_file": "/ca"})", "site.json: mqtt.ca_file: only with an mqtts"},
      {R"({"url": "mqtt://x", "password_file": "/pw"})", "site.json: mqtt.password_file: needs"},
  };
  for (const Case& c : cases) {
    try {
      parse_mqtt_section(json(c.section), "site.json");
      ADD_FAILURE() << c.section << " taken";
    } catch (const MqttSettingsError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(c.start, 0), 0u) << what;
      EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(MqttPasswordFile, FirstLineWithoutItsEnd) {
  const std::string path = test_dir() + "/mqtt_pw";
  std::ofstream(path) << "s3cret\r\nsecond line\n";
  EXPECT_EQ(read_password_file(path), "s3cret");
  std::ofstream(path) << "\n";
  EXPECT_THROW(read_password_file(path), MqttSettingsError);
  try {
    read_password_file(path + ".missing");
    ADD_FAILURE();
  } catch (const MqttSettingsError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ".missing"), std::string::npos);
  }
}

TEST(MqttCommandPayload, MalformedCommandsSayWhy) {
  struct Case {
    MqttCommandKind kind;
    const char* payload;
    const char* why;  // empty: taken
  } cases[] = {
      {MqttCommandKind::set_time, "", ""},
      {MqttCommandKind::set_time, R"({"time": "2026-12-18 10:01:08"})", ""},
      {MqttCommandKind::set_time, R"({"time": 5})", "\"time\" must be a text"},
      {MqttCommandKind::set_dc, R"({"signal_id": "006201", "value": 53.5})", ""},
      {MqttCommandKind::set_dc, R"({"signal_id": "006201", "value": "53.5"})", ""},
      {MqttCommandKind::set_dc, R"({"signal_id": "006201"})", "missing \"value\""},
      {MqttCommandKind::set_dc, R"({"value": 53.5})", "missing \"signal_id\""},
      {MqttCommandKind::set_dc, R"({"signal_id": "006201", "value": true})", "\"value\" must be"},
      {MqttCommandKind::set_dc, R"({"signal_id": "006201", "SetValue": "1", "value": 1})",
       "unknown member \"SetValue\""},
      {MqttCommandKind::remote, R"({"control_id": "419500201001", "correlation": {"n": 1}})", ""},
      {MqttCommandKind::remote, R"(["419500201001"])", "the payload must be a JSON object"},
      {MqttCommandKind::remote, "419500201001", "the payload is not valid JSON"},
      {MqttCommandKind::remote, R"({"control_id": )", "the payload is not valid JSON"},
      {MqttCommandKind::remote, "{\"control_id\": \"1\", \"a\\nb\": 1}",
       "unknown member \"a\\x0Ab\""},
      {MqttCommandKind::remote, "", "the payload is not valid JSON"},
  };
  for (const Case& c : cases) {
    MqttCommand cmd;
    std::string why;
    const bool ok = parse_command(c.kind, c.payload, cmd, why);
    EXPECT_EQ(ok, std::string(c.why).empty()) << c.payload << ": " << why;
    if (!ok) {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.payload << ": " << why;
    }
  }
  MqttCommand cmd;
  std::string why;
  ASSERT_TRUE(parse_command(MqttCommandKind::set_dc,
                            R"({"signal_id": "006202", "value": 53.5, "correlation": "req-7"})",
                            cmd, why));
  EXPECT_EQ(cmd.value, "53.5");
  EXPECT_EQ(cmd.correlation.asString(), "req-7");
  const std::string result = result_payload(MqttCommandKind::set_dc, cmd,
                                            {"rejected", 4, "CID2 invalid", "x", Json::Value()});
  EXPECT_NE(result.find(R"("rtn":"04H")"), std::string::npos) << result;
  EXPECT_NE(result.find(R"("correlation":"req-7")"), std::string::npos) << result;
}

}  // namespace
