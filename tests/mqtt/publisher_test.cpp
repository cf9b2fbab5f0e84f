// The publisher in the test's own process, on a real broker: a device whose
// cycles stop is offline once its data is stale, and online with the next
// cycle.
#include "mqtt/publisher.h"

#include <gtest/gtest.h>

#include <thread>

#include "protocol/record.h"
#include "tests/mqtt/broker.h"

namespace {

using namespace std::chrono_literals;

TEST(MqttPublisherAlone, StaleDataMakesTheDeviceOfflineUntilTheNextCycle) {
  TestBroker broker;
  ASSERT_TRUE(broker.why_not().empty()) << broker.why_not();
  TestSubscriber sub(broker.port(), "ravo36k/t12/#");
  ASSERT_TRUE(sub.wait_connected(5s));
  MqttSettings s;
  apply_mqtt_url(broker.url(), s);
  s.site = "t12";
  s.discovery = false;
  MqttDevice d;
  d.site.slug = "address1";
  d.site.name = "address 1";
  MqttPublisher p(
      s, {d},
      [](const CycleReport& r) -> std::function<std::string()> {
        const std::string text = "cycle " + std::to_string(r.cycle);
        return [text] { return text; };
      },
      nullptr, [](const std::string&) {});
  p.set_stale_after(1500ms);
  p.start();
  CycleReport r;
  r.record.assign(sizeof(ravo36k_419_Data_t), 0);
  const auto availability = [&sub] {
    std::vector<std::string> v;
    for (const Received& m : sub.on("ravo36k/t12/address1/availability")) v.push_back(m.payload);
    return v;
  };
  r.cycle = 1;
  p.cycle_completed(r);
  ASSERT_TRUE(sub.wait_for(
      [](auto& m) {
        for (const Received& x : m)
          if (x.topic == "ravo36k/t12/address1/availability") return true;
        return false;
      },
      5s));
  EXPECT_EQ(availability(), std::vector<std::string>{"online"});
  // No cycle for longer than the limit: offline, checked about once a second.
  // (The health topic may follow it, so any message, not only the last.)
  ASSERT_TRUE(sub.wait_for(
      [](auto& m) {
        for (const Received& x : m)
          if (x.topic == "ravo36k/t12/address1/availability" && x.payload == "offline") return true;
        return false;
      },
      6s));
  r.cycle = 2;
  p.cycle_completed(r);
  // Online again before the state that made it so.
  ASSERT_TRUE(sub.wait_for(
      [](auto& m) {
        for (const Received& x : m)
          if (x.payload == "cycle 2") return true;
        return false;
      },
      5s));
  EXPECT_EQ(availability(), (std::vector<std::string>{"online", "offline", "online"}));
  EXPECT_EQ(sub.on("ravo36k/t12/address1/state").size(), 2u);
  p.finish(2s);
  EXPECT_EQ(p.counters().dropped, 0u);
}

}  // namespace
