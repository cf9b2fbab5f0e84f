// Whatever anyone publishes on the broker, the tool goes on polling: nesting
// bombs and oversized payloads on every topic it takes, live and retained,
// a flood of ten thousand messages, with commands on and off. Each bad
// message is counted, every state still arrives, results keep to their
// rate, and the next start works.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/mqtt/received.h"

#ifdef RAVO_TOOL

namespace {

using namespace std::chrono_literals;

std::string nest(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The refusals the tool's retained status counts, all reasons together.
uint64_t refused_in_status(const std::vector<Received>& m, const std::string& topic) {
  uint64_t n = 0;
  for (const Received& r : m) {
    if (r.topic != topic) continue;
    n = 0;
    const Json::Value by = parse(r.payload)["messages_refused"];
    for (const std::string& k : by.getMemberNames()) n += by[k].asUInt64();
  }
  return n;
}

std::size_t count_on(const std::vector<Received>& m, const std::string& topic) {
  std::size_t n = 0;
  for (const Received& r : m) n += r.topic == topic;
  return n;
}

std::vector<std::string> poll_args(const TestBroker& broker, const std::string& site, bool commands,
                                   std::vector<std::string> more) {
  std::vector<std::string> a = {"poll",       "--no-pacing", "--json", "--mqtt",
                                broker.url(), "--site",      site};
  if (commands) a.push_back("--mqtt-commands");
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

class MqttHostile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_TRUE(broker.why_not().empty()) << broker.why_not(); }
  // The broker keeps everything for a slow client: the counts are exact.
  TestBroker broker{"max_queued_messages 0\nmax_inflight_messages 0\n"};
};

class MqttHostileMetrics : public ::testing::Test {
 protected:
  TestBroker broker;
};

TEST_P(MqttHostile, BombsAndHugePayloadsOnEveryTopicStopNothing) {
  const bool commands = GetParam();
  const std::string site = commands ? "bombs_on" : "bombs_off", base = "ravo36k/" + site + "/";
  const std::string capture = ::testing::TempDir() + "/mqtt_bombs_" + site + ".jsonl";
  const std::vector<std::string> bombs = {nest(999),
                                          nest(1000),
                                          nest(1001),
                                          nest(100000),
                                          std::string(1000000, '{'),
                                          std::string(4097, '"')};
  const std::vector<std::string> leaves = {"set/dc", "set/time", "remote"};
  std::vector<std::string> taken = {base + "discovery", "homeassistant/status"};
  for (const std::string& leaf : leaves) taken.push_back(base + "address1/" + leaf);

  // Retained poison first: one bomb on each topic the tool takes, and every
  // kind of bomb on the command topics of devices it does not have.
  TestSubscriber evil(broker.port(), base + "#");
  ASSERT_TRUE(evil.wait_connected(5s));
  for (const std::string& t : taken) evil.publish(t, nest(1001), "", true);
  for (std::size_t i = 0; i < bombs.size(); ++i)
    for (const std::string& leaf : leaves)
      evil.publish(base + "ghost" + std::to_string(i) + "/" + leaf, bombs[i], "", true);
  const std::size_t poisoned = bombs.size() * leaves.size() + taken.size() - 1;
  {
    TestSubscriber check(broker.port(), base + "#");  // the broker holds them all
    ASSERT_TRUE(check.wait_for([&](auto& m) { return m.size() >= poisoned; }, 10s));
  }

  BackgroundTool tool(poll_args(broker, site, commands, {"--capture", capture}));
  const std::string state = base + "address1/state";
  ASSERT_TRUE(evil.wait_for([&](auto& m) { return count_on(m, state) >= 1; }, 30s))
      << tool.err_so_far();
  for (const std::string& t : taken)
    for (const std::string& b : bombs) evil.publish(t, b);

  // Retained: the site's record and, with commands on, the command topics
  // (whatever device); live: each bomb on each topic the tool subscribed to.
  const uint64_t expected =
      commands ? 1 + 1 + 3 + bombs.size() * leaves.size() + taken.size() * bombs.size()
               : 1 + 1 + 2 * bombs.size();
  const std::string status = base + "status";
  EXPECT_TRUE(evil.wait_for([&](auto& m) { return refused_in_status(m, status) >= expected; }, 40s))
      << refused_in_status(evil.messages(), status) << " of " << expected << "\n"
      << tool.err_so_far();
  const std::size_t states = count_on(evil.messages(), state);
  ASSERT_TRUE(evil.wait_for([&](auto& m) { return count_on(m, state) >= states + 2; }, 30s))
      << "cycles stopped completing";
  const ToolRun run = tool.stop(SIGINT);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find(std::to_string(expected) + " refused ("), std::string::npos) << run.err;
  for (const std::string& f : sent_commands(capture))
    EXPECT_TRUE(f != "4248" && f != "4145" && f != "414E") << "a control frame went out: " << f;

  // What is retained now: the site's own record, and no command left on
  // its topics once commands are on (with them off the tool never looked).
  TestSubscriber late(broker.port(), base + "#");
  ASSERT_TRUE(late.wait_connected(5s));
  // Published after its own subscription, so it comes after all that is retained.
  late.publish(base + "end", "x");
  ASSERT_TRUE(late.wait_for([&](auto& m) { return count_on(m, base + "end") == 1; }, 10s));
  ASSERT_EQ(late.on(base + "discovery").size(), 1u);
  EXPECT_TRUE(parse(late.on(base + "discovery")[0].payload).isMember("address1"));
  std::size_t commands_kept = 0;
  for (const Received& r : late.messages())
    for (const std::string& leaf : leaves)
      commands_kept += r.topic.size() > leaf.size() &&
                       r.topic.compare(r.topic.size() - leaf.size(), leaf.size(), leaf) == 0;
  EXPECT_EQ(commands_kept, commands ? 0u : poisoned - 1);

  const ToolRun next = run_tool(poll_args(broker, site, commands, {"--cycles", "2"}));
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(json_lines(next.out).size(), 2u) << next.err;
}

TEST_P(MqttHostile, AFloodOfTenThousandCommandsCostsNoState) {
  const bool commands = GetParam();
  const std::string site = commands ? "flood_on" : "flood_off", base = "ravo36k/" + site + "/";
  const std::string state = base + "address1/state", set_dc = base + "address1/set/dc";
  TestSubscriber evil(broker.port(), base + "#");
  ASSERT_TRUE(evil.wait_connected(5s));
  BackgroundTool tool(poll_args(broker, site, commands, {}));
  ASSERT_TRUE(evil.wait_for([&](auto& m) { return count_on(m, state) >= 1; }, 30s))
      << tool.err_so_far();
  constexpr std::size_t FLOOD = 10000;
  for (std::size_t i = 0; i < FLOOD; ++i)
    evil.publish(set_dc, R"({"signal_id": "006201", "value": 99999999})");
  ASSERT_TRUE(evil.wait_for([&](auto& m) { return count_on(m, set_dc) >= FLOOD; }, 60s));
  if (commands) {
    EXPECT_TRUE(
        evil.wait_for([&](auto& m) { return refused_in_status(m, base + "status") >= FLOOD; }, 60s))
        << tool.err_so_far();
  }
  const std::size_t states = count_on(evil.messages(), state);
  ASSERT_TRUE(evil.wait_for([&](auto& m) { return count_on(m, state) >= states + 2; }, 30s));
  const ToolRun run = tool.stop(SIGINT);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // Every cycle printed reached the broker as a state.
  const std::vector<Json::Value> printed = json_lines(run.out);
  ASSERT_TRUE(evil.wait_for([&](auto& m) { return count_on(m, state) >= printed.size(); }, 10s));
  std::set<uint64_t> arrived;
  for (const Received& r : evil.on(state)) arrived.insert(parse(r.payload)["cycle"].asUInt64());
  for (const Json::Value& p : printed) EXPECT_TRUE(arrived.count(p["cycle"].asUInt64()));
  EXPECT_NE(run.err.find("0 dropped from a full queue"), std::string::npos) << run.err;

  const std::vector<Received> results = evil.on(base + "address1/result");
  if (!commands) {  // not even received
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
    return;
  }
  EXPECT_NE(
      run.err.find(std::to_string(FLOOD) + " refused (out_of_range " + std::to_string(FLOOD) + ")"),
      std::string::npos)
      << run.err;
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(parse(results[0].payload)["status"].asString(), "refused");
  // At most the default 5 a second, a burst of 5 at the start.
  const double seconds =
      std::chrono::duration<double>(results.back().at - results.front().at).count();
  EXPECT_LE(results.size(), 5 * (seconds + 2)) << results.size() << " in " << seconds << " s";
  EXPECT_NE(run.err.find(std::to_string(FLOOD - results.size()) + " results dropped over the rate"),
            std::string::npos)
      << run.err;
}

int free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// GET /metrics over plain HTTP on loopback; "" when nothing answered.
std::string scrape(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return out;
}

// The refusals are a metric of the web export when both run.
TEST_F(MqttHostileMetrics, RefusalsAreCountedInTheMetrics) {
  ASSERT_TRUE(broker.why_not().empty()) << broker.why_not();
  TestSubscriber evil(broker.port(), "ravo36k/metrics/#");
  ASSERT_TRUE(evil.wait_connected(5s));
  evil.publish("ravo36k/metrics/discovery", nest(1001), "", true);
  const int http = free_tcp_port();
  BackgroundTool tool(
      poll_args(broker, "metrics", false, {"--http", "127.0.0.1:" + std::to_string(http)}));
  const std::string line =
      "ravo36k_mqtt_messages_refused_total{reason=\"too_deep\",site=\"metrics\"} 1";
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (seen.find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    evil.wait_for([](auto&) { return false; }, 100ms);  // the tool's next second
    seen = scrape(http);
  }
  EXPECT_NE(seen.find(line), std::string::npos) << seen.substr(0, 3000) << tool.err_so_far();
  EXPECT_EQ(tool.stop(SIGINT).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, MqttHostile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace

#endif
