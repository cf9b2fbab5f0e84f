// The tool publishing to a real mosquitto: what a subscriber sees of the
// demo scenario, the last will, a broker restart while polling goes on, a
// full queue, and commands with and without permission.
#include "tests/mqtt/broker.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/tool_run.h"
#include "tests/mqtt/received.h"
#include "tests/mqtt/test_dir.h"

#ifdef RAVO_TOOL

namespace {

using namespace std::chrono_literals;

// The value a Home Assistant template "{{ value_json.a.b[1].c }}" reads.
const Json::Value* template_value(const Json::Value& doc, const std::string& tmpl) {
  // For "{{ value_json.record.dc.voltage }}" the path is "record.dc.voltage", followed one member
  // at a time. Null is returned when the frame around the path is different, a member is missing
  // or an index is past the end.
  const std::string head = "{{ value_json.", tail = " }}";
  // The length check keeps the subtraction in the next line from wrapping when the text is shorter
  // than head and tail together.
  if (tmpl.rfind(head, 0) != 0 || tmpl.size() < head.size() + tail.size()) return nullptr;
  std::string path = tmpl.substr(head.size(), tmpl.size() - head.size() - tail.size());
  const Json::Value* v = &doc;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = path.find_first_of(".[", at);
    // On the last name end is npos, and the huge count simply makes substr take the rest.
    const std::string name = path.substr(at, end - at);
    if (!v->isObject() || !v->isMember(name)) return nullptr;
    v = &(*v)[name];
    at = end == std::string::npos ? path.size() : end;
    // A loop, so that nested arrays work too. In "acChannel[0].a" the name stops at the bracket,
    // index 0 is taken, and the dot behind it is skipped below before "a" is read.
    while (at < path.size() && path[at] == '[') {
      const std::size_t close = path.find(']', at);
      const auto i = static_cast<Json::ArrayIndex>(std::stoul(path.substr(at + 1, close - at - 1)));
      if (!v->isArray() || i >= v->size()) return nullptr;
      v = &(*v)[i];
      at = close + 1;
    }
    if (at < path.size() && path[at] == '.') ++at;
  }
  return v;
}

// GoogleTest builds a new fixture for each test, so each gets its own broker with an empty store
// and no retained messages from its neighbours. When SetUp fails, the test body does not run.
class MqttBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker.why_not().empty()) << "needs a broker: " << broker.why_not();
  }
  // The common part of the command line; the options in more are appended.
  std::vector<std::string> poll(const std::string& site, std::vector<std::string> more) {
    std::vector<std::string> a = {"poll", "--no-pacing", "--mqtt", broker.url(), "--site", site};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  TestBroker broker;
};

TEST_F(MqttBroker, StatesAlarmsAndDiscoveryFollowTheDemoScenario) {
  // "#" matches all ordinary topics. The subscriber has to be there before the tool starts,
  // because the states are not retained and would be missed by a late one.
  TestSubscriber sub(broker.port(), "#");
  ASSERT_TRUE(sub.wait_connected(5s));
  const ToolRun run = run_tool(poll("t1", {"--scenario", "demo", "--cycles", "7", "--json"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The site goes offline when the tool ends, so this message marks the point from which the
  // counts below can be taken.
  ASSERT_TRUE(
      sub.wait_for([](auto& m) { return has(m, "ravo36k/t1/availability", "offline"); }, 5s));
  const std::vector<Received> all = sub.messages();

  // One state per cycle, the very line poll --json printed.
  const std::vector<std::string> printed = lines_of(run.out);
  const std::vector<Received> states = sub.on("ravo36k/t1/address1/state");
  ASSERT_EQ(printed.size(), 7u) << run.out;
  ASSERT_EQ(states.size(), printed.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i].payload, printed[i]);
    EXPECT_FALSE(states[i].retained);
    // Cycles count from 1 while the vector counts from 0.
    EXPECT_EQ(parse(states[i].payload)["cycle"].asUInt64(), i + 1);
  }
  // Index 0 is cycle 1 with the mains present, index 2 is cycle 3, where the power has failed:
  // phase a drops from 220.5 to 0 and the DC voltage from 53.5 to 50.2.
  const Json::Value first = parse(states[0].payload), failed = parse(states[2].payload);
  EXPECT_FLOAT_EQ(first["record"]["dc"]["voltage"].asFloat(), 53.5f);
  EXPECT_FLOAT_EQ(first["record"]["acChannel"][0]["a"].asFloat(), 220.5f);
  EXPECT_FLOAT_EQ(failed["record"]["dc"]["voltage"].asFloat(), 50.2f);
  EXPECT_FLOAT_EQ(failed["record"]["acChannel"][0]["a"].asFloat(), 0.0f);

  // The power failure: OFF at the start, ON with cycle 3, OFF again with cycle 6.
  const std::string alarm = "ravo36k/t1/address1/alarm/419415001";
  // One list for both topics, since the order between states and alarm messages is the thing
  // checked.
  std::vector<std::string> seen;  // alarm states and cycles in arrival order
  for (const Received& r : all) {
    if (r.topic == alarm) seen.push_back(parse(r.payload)["state"].asString());
    if (r.topic == "ravo36k/t1/address1/state")
      seen.push_back("cycle " + std::to_string(parse(r.payload)["cycle"].asUInt64()));
  }
  // An alarm message follows the state of the cycle that caused it, so ON stands between cycle 3
  // and cycle 4. Cycles 2, 4, 5 and 7 bring none: the alarm is published at the start and on a
  // change, not with every state.
  const std::vector<std::string> expected = {"cycle 1", "OFF",     "cycle 2", "cycle 3", "ON",
                                             "cycle 4", "cycle 5", "cycle 6", "OFF",     "cycle 7"};
  EXPECT_EQ(seen, expected);
  const std::vector<Received> alarms = sub.on(alarm);
  // The first OFF, the ON and the closing OFF; index 1 is therefore the ON message.
  ASSERT_EQ(alarms.size(), 3u);
  const Json::Value on = parse(alarms[1].payload);
  EXPECT_EQ(on["level"].asInt(), 1);
  EXPECT_EQ(on["text"].asString(), "输入电源中断告警");
  // Events tell of changes only, so the OFF of cycle 1, which ended nothing, must not appear among
  // them.
  std::vector<std::string> events;
  for (const Received& r : sub.on("ravo36k/t1/address1/event")) {
    const Json::Value e = parse(r.payload);
    events.push_back(e["event"].asString() + " " + e["id"].asString() + " cycle " +
                     std::to_string(e["cycle"].asUInt64()));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"alarm start 419415001 cycle 3",
                                              "alarm end 419415001 cycle 6"}));

  // Discovery: valid JSON, unique ids, units Home Assistant accepts, templates that read the state.
  const std::map<std::string, std::string> unit_of = {
      {"voltage", "V"}, {"current", "A"}, {"frequency", "Hz"}};
  std::set<std::string> ids;
  int sensors = 0, binary = 0;
  for (const Received& r : all) {
    // An empty payload is how a retained configuration is deleted, so it is no configuration to
    // parse.
    if (r.topic.rfind("homeassistant/", 0) != 0 || r.payload.empty()) continue;
    const Json::Value c = parse(r.payload);
    ASSERT_TRUE(c.isObject()) << r.topic << ": " << r.payload;
    ids.insert(c["unique_id"].asString());
    // 14 is the length of "homeassistant/", so this cuts out the next topic level: in
    // "homeassistant/sensor/..." the slash is at 20 and 6 characters remain, "sensor".
    const std::string component = r.topic.substr(14, r.topic.find('/', 14) - 14);
    EXPECT_EQ(c["default_entity_id"].asString(), component + "." + c["unique_id"].asString());
    EXPECT_EQ(c["device"]["identifiers"][0].asString(), "ravo36k_t1_address1");
    EXPECT_NE(c["device"]["model"].asString().find("address 1"), std::string::npos);
    EXPECT_EQ(c["availability"][0]["topic"].asString(), "ravo36k/t1/availability");
    if (r.topic.rfind("homeassistant/sensor/", 0) == 0) {
      ++sensors;
      const std::string cls = c["device_class"].asString();
      ASSERT_TRUE(unit_of.count(cls)) << r.topic << " device_class " << cls;
      EXPECT_EQ(c["unit_of_measurement"].asString(), unit_of.at(cls)) << r.topic;
      EXPECT_EQ(c["state_class"].asString(), "measurement") << r.topic;
      EXPECT_EQ(c["state_topic"].asString(), "ravo36k/t1/address1/state");
      // Evaluates the template on the state of cycle 1, so a path that no longer matches the
      // published record fails here and not later in Home Assistant.
      const Json::Value* v = template_value(first, c["value_template"].asString());
      ASSERT_TRUE(v && v->isNumeric()) << r.topic << " " << c["value_template"].asString();
    } else {
      ++binary;
      EXPECT_TRUE(c["device_class"].asString() == "connectivity" ||
                  c["device_class"].asString() == "problem")
          << r.topic;
    }
  }
  // The set swallows repeated ids, so it is smaller than the number of messages if two entities
  // share one or a configuration came twice.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(sensors + binary)) << "unique_id repeated";
  // DC voltage and current; two AC inputs of three phases and a frequency;
  // three rectifiers and their group; the link, the health and the one alarm.
  EXPECT_EQ(sensors, 2 + 2 * 4 + 3 + 1);
  EXPECT_EQ(binary, 3);
  EXPECT_TRUE(has(all, "ravo36k/t1/address1/availability", "online"));
  EXPECT_TRUE(has(all, "ravo36k/t1/address1/availability", "offline"));
  EXPECT_NE(run.err.find("0 dropped from a full queue"), std::string::npos) << run.err;
}

// Two runs on the same site under different device names. The first leaves address1's
// configurations retained at the broker; the second has to find out about them and clear them.
TEST_F(MqttBroker, ARemovedDeviceLosesItsRetainedConfigurationsAtTheNextStart) {
  ASSERT_EQ(run_tool(poll("t2", {"--cycles", "1"})).exit_code, 0);
  const std::string renamed = test_dir() + "/mqtt_renamed.json";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool reads it.
  std::ofstream(renamed) << R"({"name": "rectifiers", "address": 1})";
  const ToolRun second = run_tool(poll("t2", {"--cycles", "1", "--config", renamed}));
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.err.find("address1 is no longer configured"), std::string::npos) << second.err;

  TestSubscriber late(broker.port(), "#");  // sees only what is retained
  ASSERT_TRUE(late.wait_connected(5s));
  // The absence of a message cannot be waited for, so the retained ones get half a second to
  // arrive.
  std::this_thread::sleep_for(500ms);
  int old_configs = 0, new_configs = 0;
  for (const Received& r : late.messages()) {
    // A cleared topic is not delivered to a new subscriber, so a single hit means that an old
    // configuration is still retained.
    if (r.topic.find("ravo36k_t2_address1") != std::string::npos) ++old_configs;
    if (r.topic.find("ravo36k_t2_rectifiers") != std::string::npos) ++new_configs;
    // Applies to the device's own topics as well: nothing below address1 may stay retained.
    EXPECT_EQ(r.topic.find("ravo36k/t2/address1/"), std::string::npos) << r.topic;
  }
  EXPECT_EQ(old_configs, 0);
  EXPECT_GT(new_configs, 0);
  const std::vector<Received> index = late.on("ravo36k/t2/discovery");
  ASSERT_EQ(index.size(), 1u);
  // The retained index is an object keyed by device name, and after the second run it must hold
  // the new name alone.
  EXPECT_EQ(parse(index[0].payload).getMemberNames(), std::vector<std::string>{"rectifiers"});
}

bool has_state(const std::vector<Received>& m, const std::string& site) {
  for (const Received& r : m)
    if (r.topic == "ravo36k/" + site + "/address1/state") return true;
  return false;
}

// Counts messages, not distinct topics, so an announcement that is repeated doubles the result.
// Emptied topics are left out.
std::size_t configs_of(const std::vector<Received>& m, const std::string& site) {
  std::size_t n = 0;
  for (const Received& r : m)
    if (r.topic.rfind("homeassistant/", 0) == 0 &&
        r.topic.find("ravo36k_" + site + "_") != std::string::npos && !r.payload.empty())
      ++n;
  return n;
}

// Both protocol versions: Home Assistant's restart brings the configurations
// again, and SIGKILL leaves the site offline through the last will.
TEST_F(MqttBroker, KilledToolIsOfflineByItsLastWill) {
  for (const char* protocol : {"5", "3"}) {
    // Gives t3v5 and t3v3. Separate sites keep the second round from being satisfied by messages
    // of the first, which the broker may still retain.
    const std::string site = std::string("t3v") + protocol;
    TestSubscriber sub(broker.port(), "#");
    ASSERT_TRUE(sub.wait_connected(5s));
    // Without a cycle limit the tool keeps running until it is stopped below.
    BackgroundTool tool(poll(site, {"--json", "--mqtt-protocol", protocol}));
    ASSERT_TRUE(sub.wait_for([&](auto& m) { return has_state(m, site); }, 20s)) << protocol;
    ASSERT_TRUE(has(sub.messages(), "ravo36k/" + site + "/availability", "online"));
    // The record of what was announced comes after the configurations.
    ASSERT_TRUE(sub.wait_for(
        [&](auto& m) {
          for (const Received& r : m)
            if (r.topic == "ravo36k/" + site + "/discovery") return true;
          return false;
        },
        10s));
    // Taken only after the discovery record has come; counted earlier, the number could be too
    // small and the doubling below would be met too soon.
    const std::size_t announced = configs_of(sub.messages(), site);
    ASSERT_GT(announced, 0u);
    // Home Assistant publishes this when it starts. The test plays that part and expects the whole
    // set again, hence twice the number announced.
    sub.publish("homeassistant/status", "online");
    EXPECT_TRUE(sub.wait_for([&](auto& m) { return configs_of(m, site) >= 2 * announced; }, 10s))
        << protocol;
    // SIGKILL cannot be caught, so the tool has no chance to say goodbye; an offline message can
    // only come from the broker, as the last will.
    tool.stop(SIGKILL);
    EXPECT_TRUE(sub.wait_for(
        [&](auto& m) { return has(m, "ravo36k/" + site + "/availability", "offline"); }, 10s))
        << protocol;
  }
}

TEST_F(MqttBroker, ALinkDownMakesTheDeviceOfflineUntilACycleCompletes) {
  // Starts from the normal scenario file and adds one fault, so the rest of the simulated system
  // behaves as usual.
  Json::Value scenario = parse([] {
    std::ifstream in(std::string(RAVO_SCENARIOS) + "/normal.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  Json::Value drop(Json::objectValue);  // three answers lost in a row, then none
  drop["fault"] = "drop";
  // Appending to a member that does not exist yet turns it into an array.
  for (int c : {2, 3, 4}) drop["cycles"].append(c);
  scenario["faults"].append(drop);
  const std::string file = test_dir() + "/mqtt_link_down.json";
  std::ofstream(file) << scenario.toStyledString();
  TestSubscriber sub(broker.port(), "ravo36k/t8/address1/#");
  ASSERT_TRUE(sub.wait_connected(5s));
  const ToolRun run = run_tool(poll("t8", {"--scenario", file, "--cycles", "3", "--json"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(sub.wait_for(
      [](auto& m) {
        return m.size() > 3 && m.back().topic == "ravo36k/t8/address1/availability" &&
               m.back().payload == "offline";
      },
      5s));
  std::vector<std::string> seen;
  for (const Received& r : sub.messages()) {
    // 13 is the length of "/availability". The subscription covers only this device, so the site's
    // own availability does not mix in.
    if (r.topic.size() > 13 && r.topic.compare(r.topic.size() - 13, 13, "/availability") == 0)
      seen.push_back(r.payload);
    if (r.topic == "ravo36k/t8/address1/event")
      seen.push_back(parse(r.payload)["event"].asString());
  }
  // The event comes before the availability it causes: "link down" then "offline", "link up" then
  // "online". The last offline belongs to the end of the run and has no event.
  const std::vector<std::string> expected = {"online",  "link down", "offline",
                                             "link up", "online",    "offline"};
  EXPECT_EQ(seen, expected);
  // The health says why, and stays told while the device is offline.
  std::vector<std::string> health;
  for (const Received& r : sub.on("ravo36k/t8/address1/health")) health.push_back(r.payload);
  // The health starts as "never answered" before the first answer. The orderly end of the run adds
  // no fifth entry.
  const std::vector<std::string> told = {"never answered", "ok", "link down", "ok"};
  EXPECT_EQ(health, told);
}

// Records the history could not store are counted on the site's status.
TEST_F(MqttBroker, TheStatusCountsTheHistorysLostRecords) {
  const std::string db = test_dir() + "/mqtt_full_" + std::to_string(getpid()) + ".db";
  // A database left by an earlier run would use up the size limit from the start.
  std::remove(db.c_str());
  TestSubscriber sub(broker.port(), "ravo36k/t14/status");
  ASSERT_TRUE(sub.wait_connected(5s));
  ToolRunOptions small;
  small.file_size_limit = 48 * 1024;  // full after a few records
  const ToolRun run = run_tool(
      poll("t14", {"--cycles", "8", "--history", db, "--history-every", "0", "--json"}), small);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(sub.wait_for(
      [](auto& m) {
        // With a history interval of 0 and 8 cycles there are 8 records, each either stored or
        // lost. Waiting for the sum avoids judging a status sent halfway.
        if (m.empty()) return false;
        const Json::Value h = parse(m.back().payload)["history"];
        return h.isObject() && h["stored"].asUInt64() + h["lost"].asUInt64() == 8;
      },
      5s))
      << (sub.messages().empty() ? "no status" : sub.messages().back().payload);
  const Json::Value h = parse(sub.messages().back().payload)["history"];
  // How many records fit is left open; it is enough that some were stored before the limit and
  // some were lost after it.
  EXPECT_GE(h["stored"].asUInt64(), 1u);
  EXPECT_GE(h["lost"].asUInt64(), 1u);
  EXPECT_TRUE(h["writing"].isBool());
  std::remove(db.c_str());
  // SQLite keeps these two files beside the database in write-ahead mode.
  std::remove((db + "-wal").c_str());
  std::remove((db + "-shm").c_str());
}

// Uses TEST with a broker of its own, since the fixture's broker accepts anonymous clients.
TEST(MqttLogin, APasswordFileLogsInAndAWrongPasswordIsRefused) {
  const std::string dir = test_dir();
  const std::string users = dir + "/mqtt_users", right = dir + "/mqtt_right",
                    wrong = dir + "/mqtt_wrong";
  // -c creates the file and -b takes the password from the command line. This comes before the
  // broker starts, because the broker reads the file then.
  ASSERT_EQ(std::system(("mosquitto_passwd -b -c " + users + " site9 Pa55-right").c_str()), 0);
  std::ofstream(right) << "Pa55-right\n";
  std::ofstream(wrong) << "Pa55-wrong\n";
  TestBroker broker("allow_anonymous false\npassword_file " + users + "\n");
  ASSERT_TRUE(broker.why_not().empty()) << broker.why_not();
  for (const std::string& file : {right, wrong}) {
    const ToolRun run =
        run_tool({"poll", "--no-pacing", "--cycles", "2", "--json", "--mqtt", broker.url(),
                  "--site", "t9", "--mqtt-user", "site9", "--mqtt-password-file", file});
    EXPECT_EQ(run.exit_code, 0) << run.err;  // the line does not care
    EXPECT_EQ(json_lines(run.out).size(), 2u);
    // Both passwords begin with Pa55, so one search shows that neither was printed, whether the
    // login worked or not.
    EXPECT_EQ((run.out + run.err).find("Pa55"), std::string::npos) << run.err;
    if (file == right) {
      EXPECT_NE(run.err.find("connected to " + broker.url()), std::string::npos) << run.err;
      // The leading space matters: without it, "10 messages confirmed" would match as well.
      EXPECT_EQ(run.err.find(" 0 messages confirmed"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find("refused the connection"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(" 0 messages confirmed"), std::string::npos) << run.err;
    }
  }
}

TEST_F(MqttBroker, PollingGoesOnWhileTheBrokerRestartsAndTheQueueCatchesUp) {
  // The plus sign stands for any device name. The client id makes the session persistent, so
  // states published before the subscriber is back after the restart are kept for it.
  TestSubscriber sub(broker.port(), "ravo36k/t4/+/state", "ravo-test-t4");
  ASSERT_TRUE(sub.wait_connected(5s));
  BackgroundTool tool(poll("t4", {"--json"}));
  ASSERT_TRUE(sub.wait_for([](auto& m) { return !m.empty(); }, 20s));
  broker.stop();
  // At 2 s a cycle, about three states have to wait in the tool's queue.
  std::this_thread::sleep_for(6s);  // a few cycles at 2 s each
  ASSERT_TRUE(broker.start());
  std::size_t before = sub.messages().size();
  // Four more messages than were there after the restart show that the subscriber is receiving
  // again.
  ASSERT_TRUE(sub.wait_for([before](auto& m) { return m.size() >= before + 4; }, 30s));
  const ToolRun run = tool.stop(SIGINT);
  const std::vector<Json::Value> printed = json_lines(run.out);
  ASSERT_GE(printed.size(), 5u) << run.out;
  // A gap in the numbers would mean that the missing broker had held up or skipped a poll.
  for (std::size_t i = 0; i < printed.size(); ++i)  // no cycle lost on the line
    EXPECT_EQ(printed[i]["cycle"].asUInt64(), i + 1);
  ASSERT_TRUE(sub.wait_for([&](auto& m) { return m.size() >= printed.size(); }, 10s)) << run.err;
  // A set, because QoS 1 may deliver a message twice: what counts is that each printed cycle
  // arrived at least once.
  std::set<uint64_t> arrived;
  for (const Received& r : sub.messages()) arrived.insert(parse(r.payload)["cycle"].asUInt64());
  for (const Json::Value& p : printed)
    EXPECT_TRUE(arrived.count(p["cycle"].asUInt64())) << p["cycle"].asUInt64();
  EXPECT_NE(run.err.find("connection lost 1 times"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("0 dropped"), std::string::npos) << run.err;
}

TEST_F(MqttBroker, ABrokerThatStartsLaterIsReached) {
  // The fixture has already chosen the port, so the tool gets a valid address on which nobody
  // answers yet.
  broker.stop();
  BackgroundTool tool(poll("t13", {"--json"}));
  std::this_thread::sleep_for(3s);  // a cycle or two with nobody to take them
  ASSERT_TRUE(broker.start());
  TestSubscriber sub(broker.port(), "ravo36k/t13/#");
  ASSERT_TRUE(sub.wait_connected(5s));
  EXPECT_TRUE(
      sub.wait_for([](auto& m) { return has(m, "ravo36k/t13/availability", "online"); }, 20s));
  const ToolRun run = tool.stop(SIGINT);
  EXPECT_NE(run.err.find("not reached (Connection refused); trying again"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("connected to " + broker.url()), std::string::npos) << run.err;
}

TEST_F(MqttBroker, AFullQueueDropsTheOldestAndCountsThem) {
  broker.stop();  // nobody listens on the port
  // Three cycles produce more than four messages, so a queue of 4 must overflow with no broker to
  // empty it.
  const ToolRun run = run_tool(poll("t5", {"--cycles", "3", "--json", "--mqtt-queue", "4"}));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json_lines(run.out).size(), 3u);
  EXPECT_NE(run.err.find("queue full (4 messages waiting for the broker): dropping the oldest"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("0 messages confirmed by the broker"), std::string::npos) << run.err;
  // Again with the leading space, so that a count such as "10 dropped" is not mistaken for none.
  EXPECT_EQ(run.err.find(" 0 dropped"), std::string::npos) << run.err;
  // The queue is still full when the tool ends, so exactly its 4 places are reported as unsent.
  EXPECT_NE(run.err.find("4 never sent"), std::string::npos) << run.err;
}

TEST(MqttTls, TheCaFileVerifiesTheBrokerAndAnUnknownOneIsNamed) {
  const std::string d = test_dir() + "/mqtt_tls";
  const std::string make =
      "mkdir -p " + d + " && cd " + d +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
      " -subj /CN=ravo-test-ca"
      " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
      " -subj /CN=127.0.0.1"
      " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile ext.cnf && chmod 644 server.key) >/dev/null 2>&1";
  // The bracket opened here is closed at the end of make, so the redirection covers the output of
  // the whole chain.
  ASSERT_EQ(std::system(("(" + make).c_str()), 0) << "openssl could not make the certificates";
  TestBroker broker("cafile " + d + "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d +
                    "/server.key\n");
  ASSERT_TRUE(broker.why_not().empty()) << broker.why_not();
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port());
  // The same broker twice. Without --mqtt-ca nothing vouches for the CA made above, so the
  // connection must fail with the reason named, while polling still ends with 0.
  for (bool with_ca : {true, false}) {
    std::vector<std::string> args = {"poll",   "--no-pacing", "--cycles", "2",  "--json",
                                     "--mqtt", url,           "--site",   "t10"};
    if (with_ca) args.insert(args.end(), {"--mqtt-ca", d + "/ca.pem"});
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(json_lines(run.out).size(), 2u);
    if (with_ca) {
      EXPECT_NE(run.err.find("connected to " + url), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("connected to"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("certificate verify failed"), std::string::npos) << run.err;
    }
  }
}

// The broker ACL docs/mqtt.md shows: the dashboard reads but cannot command,
// the control room commands, the site's tool publishes under its own name.
TEST(MqttAcl, TheDocumentedAclLetsOnlyTheControlRoomCommand) {
  // The ACL is taken from the document itself, so a change there that breaks the permissions fails
  // this test.
  std::ifstream doc(RAVO_MQTT_DOC);
  std::string acl, line;
  bool in = false;
  while (std::getline(doc, line)) {
    // Copying starts with the marker line, which mosquitto reads as a comment, and ends before the
    // closing fence of the code block.
    if (line.rfind("# acl_file:", 0) == 0) in = true;
    if (in && line == "```") break;
    if (in) acl += line + "\n";
  }
  ASSERT_FALSE(acl.empty()) << "no ACL in " << RAVO_MQTT_DOC;
  const std::string dir = test_dir();
  const std::string users = dir + "/mqtt_acl_users", acl_file = dir + "/mqtt_acl",
                    secret = dir + "/mqtt_acl_pw";
  std::ofstream(acl_file) << acl;
  std::ofstream(secret) << "pw-north-7\n";
  // The site north-7 publishes under its slug north_7, its user's name.
  ASSERT_EQ(std::system(("mosquitto_passwd -b -c " + users + " north_7 pw-north-7 && " +
                         "mosquitto_passwd -b " + users + " dashboard pw-dash && " +
                         "mosquitto_passwd -b " + users + " control-room pw-ctrl")
                            .c_str()),
            0);
  TestBroker broker("allow_anonymous false\npassword_file " + users + "\nacl_file " + acl_file +
                    "\n");
  ASSERT_TRUE(broker.why_not().empty()) << broker.why_not();
  TestSubscriber dashboard(broker.port(), "ravo36k/#", "", "dashboard", "pw-dash");
  TestSubscriber control(broker.port(), "ravo36k/+/+/result", "", "control-room", "pw-ctrl");
  ASSERT_TRUE(dashboard.wait_connected(5s));
  ASSERT_TRUE(control.wait_connected(5s));
  // The site is given as north-7 but its topics carry north_7, and the login name has to match the
  // topics for the ACL to let the tool publish.
  BackgroundTool tool({"poll", "--no-pacing", "--mqtt", broker.url(), "--site", "north-7",
                       "--mqtt-user", "north_7", "--mqtt-password-file", secret,
                       "--mqtt-commands"});
  ASSERT_TRUE(dashboard.wait_for(
      [](auto& m) { return has(m, "ravo36k/north_7/address1/availability", "online"); }, 20s));
  const std::string set_dc = "ravo36k/north_7/address1/set/dc";
  const std::string payload = R"({"signal_id": "006201", "value": 53.5})";
  // Both send the same command to the same topic; only the correlation data tells their results
  // apart. The dashboard goes first, so a command let through by mistake would normally be
  // answered before the control room's.
  dashboard.publish(set_dc, payload, "from-dashboard");
  control.publish(set_dc, payload, "from-control-room");
  const auto result_for = [](const std::string& id) {
    // The id is captured by value because the returned predicate outlives the parameter.
    return [id](const std::vector<Received>& m) {
      for (const Received& r : m)
        if (r.correlation == id) return true;
      return false;
    };
  };
  ASSERT_TRUE(control.wait_for(result_for("from-control-room"), 20s));
  EXPECT_EQ(parse(control.messages().back().payload)["status"].asString(), "accepted");
  // Commands run in the order they come; a moment more for one that came second.
  std::this_thread::sleep_for(1s);
  // Both clients are searched, since the result topic is readable by the dashboard too.
  EXPECT_FALSE(result_for("from-dashboard")(control.messages()));
  EXPECT_FALSE(result_for("from-dashboard")(dashboard.messages()));
  tool.stop(SIGINT);
}

struct CommandCase {
  // The topic below the device's own, which the result repeats as its "command".
  const char* leaf;
  const char* payload;
  const char* status;
  const char* frame;  // CID1 CID2 of the frame sent, empty: none
};

// NOW and FAR stand for the host's local time now and three days ahead.
const CommandCase COMMANDS[] = {
    {"set/dc", R"({"signal_id": "006201", "value": 53.5, "correlation": "c1"})", "accepted",
     "4248"},
    {"remote", R"({"control_id": "419500201001", "correlation": "c2"})", "accepted", "4145"},
    {"set/time", R"({"time": "NOW", "correlation": "c3"})", "accepted", "414E"},
    {"set/dc", R"({"signal_id": "6201", "value": 1, "correlation": "c4"})", "malformed", ""},
    {"remote", R"({"control_id": "419500201001 ", "correlation": "c5"})", "malformed", ""},
    {"remote", R"(not json)", "malformed", ""},
    // Implausible: refused with the range, nothing on the line.
    {"set/dc", R"({"signal_id": "006201", "value": -1e9})", "refused", ""},
    {"set/dc", R"({"signal_id": "006201", "value": 99999999})", "refused", ""},
    {"set/dc", R"({"signal_id": "006202", "value": "57"})", "refused", ""},  // configured 44-56
    {"set/time", R"({"time": "1969-12-31 23:59:59"})", "refused", ""},
    {"set/time", R"({"time": "9999-12-31 23:59:59"})", "refused", ""},
    {"set/time", R"({"time": "FAR"})", "refused", ""},
    {"set/time", R"({"time": "FAR", "force": true})", "accepted", "414E"},
};

// Called just before each publish, so NOW is the current time even late in the table. A payload
// without either word comes back unchanged.
std::string with_times(std::string payload) {
  const auto text = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  const std::time_t now = std::time(nullptr);
  // Three days are 3 * 86400 = 259200 s. This lies far enough ahead for the table's plain request
  // to be refused and the one with force to be accepted.
  for (const auto& [word, t] :
       {std::pair<std::string, std::time_t>{"NOW", now}, {"FAR", now + 3 * 86400}}) {
    const std::size_t at = payload.find(word);
    if (at != std::string::npos) payload.replace(at, word.size(), text(t));
  }
  return payload;
}

// Sends the whole table with commands on or off. When on, each result is awaited and checked, and
// the frames it should cause are collected. When off, nothing is collected, so the capture may
// hold no control frame at all.
void run_commands(TestBroker& broker, bool enabled) {
  const std::string site = enabled ? "t6" : "t7";
  const std::string capture = test_dir() + "/mqtt_capture_" + site + ".jsonl";
  TestSubscriber sub(broker.port(), "ravo36k/" + site + "/#");
  ASSERT_TRUE(sub.wait_connected(5s));
  const std::string config = test_dir() + "/mqtt_ranges_" + site + ".json";
  std::ofstream(config) << R"({"address": 1, "set_ranges": {"006202": [44.0, 56.0]}})";
  std::vector<std::string> args = {"poll",   "--no-pacing", "--mqtt",    broker.url(),
                                   "--site", site,          "--capture", capture,
                                   "--json", "--config",    config};
  // A result for each request here: the rate is the flood test's matter.
  if (enabled) args.insert(args.end(), {"--mqtt-commands", "--mqtt-result-rate", "1000"});
  BackgroundTool tool(args);
  const std::string dev = "ravo36k/" + site + "/address1/";
  ASSERT_TRUE(sub.wait_for([&](auto& m) { return has(m, dev + "availability", "online"); }, 20s));
  const std::vector<Received> caps = sub.on("ravo36k/" + site + "/capabilities");
  // One capabilities message, which tells clients whether commands are taken.
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(parse(caps[0].payload)["commands"].asBool(), enabled) << caps[0].payload;
  // A multiset, since 414E is expected twice: for NOW and for the forced FAR. With 4248 and 4145
  // that makes four frames when commands are on.
  std::multiset<std::string> expected;
  for (std::size_t i = 0; i < std::size(COMMANDS); ++i) {
    const CommandCase& c = COMMANDS[i];
    // Differs from the "correlation" inside the payload: cd0 travels as an MQTT property, c1 in
    // the JSON, and both have to come back.
    const std::string data = "cd" + std::to_string(i);
    sub.publish(dev + c.leaf, with_times(c.payload), data);
    if (!enabled) continue;
    // Waiting before the next publish keeps one command under way at a time, so a wrong result is
    // blamed on the right row.
    ASSERT_TRUE(sub.wait_for(
        [&](auto& m) {
          for (const Received& r : m)
            if (r.topic == dev + "result" && r.correlation == data) return true;
          return false;
        },
        20s))
        << c.leaf << " " << c.payload;
    Json::Value result;
    for (const Received& r : sub.on(dev + "result"))
      if (r.correlation == data) result = parse(r.payload);
    EXPECT_EQ(result["command"].asString(), c.leaf);
    EXPECT_EQ(result["status"].asString(), c.status)
        << c.payload << ": " << result["detail"].asString();
    if (std::string(c.status) == "accepted") {
      EXPECT_EQ(result["rtn"].asString(), "00H");
      if (std::string(c.payload).find("correlation") != std::string::npos) {
        // The table numbers its texts from 1, so row 0 must return c1.
        EXPECT_EQ(result["correlation"].asString(), "c" + std::to_string(i + 1));
      }
    }
    if (std::string(c.status) == "refused") {
      // Two entries, the lower and the upper end of what would have been accepted.
      EXPECT_EQ(result["range"].size(), 2u) << result["detail"].asString();
    }
    // An empty string begins with its terminating zero, so rows that send no frame add nothing.
    if (*c.frame) expected.insert(c.frame);
  }
  {  // Two more cycles after the last command: time enough to have seen them
     // (off), and the last command's frames are behind the line (on).
    const auto states = [&](const std::vector<Received>& m) {
      std::size_t n = 0;
      for (const Received& r : m) n += r.topic == dev + "state";
      return n;
    };
    const std::size_t before = states(sub.messages());
    ASSERT_TRUE(sub.wait_for([&](auto& m) { return states(m) >= before + 2; }, 20s));
  }
  // The capture is read only after the tool has ended, when it is no longer being written.
  const ToolRun run = tool.stop(SIGINT);
  if (!enabled) {  // not subscribed: nothing reached the tool, nothing answered
    EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
    EXPECT_TRUE(sub.on(dev + "result").empty());
  }
  std::multiset<std::string> controls;
  // The capture holds the polling commands too; only the three control codes are kept for the
  // comparison.
  for (const std::string& f : sent_commands(capture))
    if (f == "4248" || f == "4145" || f == "414E") controls.insert(f);
  EXPECT_EQ(controls, expected);
}

// serve takes the same publisher from its site file's "mqtt" section.
TEST_F(MqttBroker, ServePublishesFromTheSiteFilesSection) {
  const std::string base = test_dir() + "/mqtt_serve_" + std::to_string(getpid());
  const std::string link = base + ".tty", file = base + ".json";
  // The raw strings are joined around the link and the broker's address. The device is named
  // plant, which replaces address1 in the topics.
  std::ofstream(file) << R"({"port": ")" << link
                      << R"(", "devices": [{"address": 1, "name": "plant",
                              "appSetting": {"has_dc": "1"}}],
                            "mqtt": {"url": ")"
                      << broker.url() << R"(", "site": "t11", "commands": true}})";
  BackgroundTool sim({"sim", "--no-pacing", "--link", link});
  // Waits until the simulator has printed something, so that serve is not started before it is
  // running.
  ASSERT_FALSE(sim.first_line().empty());
  TestSubscriber sub(broker.port(), "ravo36k/t11/#");
  ASSERT_TRUE(sub.wait_connected(5s));
  BackgroundTool serve({"serve", file});
  // A first state shows that serve is polling and publishing, so the command below meets a running
  // device.
  ASSERT_TRUE(sub.wait_for(
      [](auto& m) {
        for (const Received& r : m)
          if (r.topic == "ravo36k/t11/plant/state") return true;
        return false;
      },
      30s))
      << serve.err_so_far();
  sub.publish("ravo36k/t11/plant/remote", R"({"control_id": "419500600001"})", "serve-1");
  ASSERT_TRUE(sub.wait_for(
      [](auto& m) {
        for (const Received& r : m)
          if (r.topic == "ravo36k/t11/plant/result" && r.correlation == "serve-1") return true;
        return false;
      },
      20s));
  EXPECT_EQ(parse(sub.on("ravo36k/t11/plant/result").back().payload)["status"].asString(),
            "accepted");
  // SIGTERM must end serve in an orderly way, with code 0 and with both the site and the device
  // told offline.
  EXPECT_EQ(serve.stop(SIGTERM).exit_code, 0);
  EXPECT_TRUE(
      sub.wait_for([](auto& m) { return has(m, "ravo36k/t11/availability", "offline"); }, 5s));
  EXPECT_TRUE(has(sub.messages(), "ravo36k/t11/plant/availability", "offline"));
  std::remove(file.c_str());
}

TEST_F(MqttBroker, CommandsReachTheSystemWithTheirResults) { run_commands(broker, true); }

TEST_F(MqttBroker, CommandsAreRefusedWhileOff) { run_commands(broker, false); }

}  // namespace

#endif
