#include "host/runtime.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/frame_codec.h"
#include "host/pmbus_protocol.h"
#include "tests/host/pty_pair.h"
#include "tests/host/two_command_device.h"

namespace {

using namespace std::chrono_literals;

// The far end of the line: answers each command after a short delay with
// INFO = ADR CID1, and notes every command that arrives while an answer is
// still owed (two commands on the line at once).
class FakePeer {
 public:
  explicit FakePeer(int master) : master_(master), thread_([this] { loop(); }) {}
  ~FakePeer() {
    stop_ = true;
    thread_.join();
  }
  void set_silent(uint8_t adr, bool silent) { silent_[adr] = silent; }
  void set_delay(uint8_t adr, int ms) { delay_ms_[adr] = ms; }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  int overlaps() const { return overlaps_; }

 private:
  void loop() {
    std::string line;
    std::string owed;
    auto due = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] != '\r') {
            line += buf[i];
            continue;
          }
          if (!owed.empty()) ++overlaps_;
          owed = answer_to(line);
          due = std::chrono::steady_clock::now() +
                (delay_ms_[adr_of(line)] > 0 ? std::chrono::milliseconds(delay_ms_[adr_of(line)])
                                             : 5ms);
          line.clear();
        }
      }
      if (!owed.empty() && std::chrono::steady_clock::now() >= due) {
        if (::write(master_, owed.data(), owed.size()) < 0) return;
        owed.clear();
      }
    }
  }
  static uint8_t adr_of(const std::string& cmd) {
    return cmd.size() < 5
               ? 0
               : static_cast<uint8_t>(std::strtoul(cmd.substr(3, 2).c_str(), nullptr, 16));
  }
  // "~VVAACCDD..." -> the answer, or nothing when the address stays silent.
  std::string answer_to(const std::string& cmd) {
    if (cmd.size() < 9 || cmd[0] != '~') return "";
    const auto hex = [&](std::size_t at) {
      return static_cast<uint8_t>(std::strtoul(cmd.substr(at, 2).c_str(), nullptr, 16));
    };
    const uint8_t ver = hex(1), adr = hex(3), cid1 = hex(5);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(cmd.substr(3, 6));  // ADR CID1 CID2
    }
    if (silent_[adr]) return "";
    const uint8_t info[] = {adr, cid1};
    return frame::encode(ver, adr, cid1, 0, info, sizeof info);
  }

  int master_;
  std::atomic<bool> stop_{false};
  std::array<std::atomic<bool>, 256> silent_{};
  std::array<std::atomic<int>, 256> delay_ms_{};  // 0: the usual 5 ms
  std::atomic<int> overlaps_{0};
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

class Listener : public RuntimeListener {
 public:
  void cycle_completed(const CycleReport& r) override { reports.push_back(r); }
  void link_changed(std::size_t device, bool up) override {
    links.push_back(std::to_string(device) + (up ? " up" : " down"));
  }
  void history_saved(std::size_t device, unsigned data_id, const unsigned char* record,
                     unsigned len) override {
    saved.push_back(std::to_string(device) + " " + std::to_string(data_id) + " " +
                    std::string(record, record + len));
  }
  void restored(const CycleReport& r) override { restores.push_back(r); }
  void line_bytes(std::size_t device, bool sent, const unsigned char* bytes,
                  std::size_t len) override {
    line += std::to_string(device) + (sent ? ">" : "<") + std::string(bytes, bytes + len);
  }
  std::vector<CycleReport> of(std::size_t device) const {
    std::vector<CycleReport> out;
    for (const auto& r : reports)
      if (r.device == device) out.push_back(r);
    return out;
  }
  std::vector<CycleReport> reports;
  std::vector<std::string> links;
  std::vector<std::string> saved;
  std::vector<CycleReport> restores;
  std::string line;
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    port = std::make_unique<SerialPort>(pty.slave_path);
    peer = std::make_unique<FakePeer>(pty.master);
    runtime = std::make_unique<Runtime>(*port, listener);
  }
  void add(unsigned address) {
    Json::Value config;
    config["address"] = address;
    // Nothing here is meant to time out: a far end held up by a loaded
    // machine still answers in time.
    config["first_byte_timeout_ms"] = 5000;
    runtime->add(std::make_unique<TwoCommandDevice>(), 10 + address, config);
  }
  // Steps until `done` holds; a bound on the turns keeps a fault from hanging.
  template <class Pred>
  bool run_until(Pred done) {
    for (int turn = 0; turn < 5000; ++turn) {
      if (done()) return true;
      runtime->step(5);
    }
    return done();
  }

  PtyPair pty;
  Listener listener;
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<FakePeer> peer;
  std::unique_ptr<Runtime> runtime;
};

TEST_F(RuntimeTest, DevicesShareTheLineOneCommandAtATime) {
  add(1);
  add(2);
  ASSERT_EQ(runtime->run({3, 20000ms}), RunEnd::cycles_done);

  EXPECT_EQ(peer->overlaps(), 0);
  // Each cycle keeps the line from its first command to its last.
  const auto cmds = peer->commands();
  ASSERT_GE(cmds.size(), 12u);
  for (std::size_t i = 0; i + 1 < cmds.size(); i += 2) {
    EXPECT_EQ(cmds[i].substr(2), "4141") << i;
    EXPECT_EQ(cmds[i + 1], cmds[i].substr(0, 2) + "4241") << i;
  }

  for (std::size_t dev = 0; dev < 2; ++dev) {
    const auto reports = listener.of(dev);
    ASSERT_GE(reports.size(), 3u) << dev;
    const unsigned char adr = static_cast<unsigned char>(dev + 1);
    for (std::size_t k = 0; k < reports.size(); ++k) {
      const CycleReport& r = reports[k];
      EXPECT_EQ(r.cycle, k + 1);
      EXPECT_EQ(r.data_id, 99);
      EXPECT_EQ(r.record, (std::vector<unsigned char>{adr, 0x42})) << dev;
      EXPECT_EQ(r.counters.answers_accepted, 2 * (k + 1));
      EXPECT_EQ(r.counters.rejections(), 0u);
      // Two 18-character commands out, two answers with two INFO bytes in.
      EXPECT_EQ(r.chars_sent, 36u);
      EXPECT_EQ(r.chars_received, 44u);
    }
    // Only the device at address 2 raises its alarm, once, in its first cycle.
    ASSERT_EQ(reports[0].events.size(), dev == 1 ? 1u : 0u);
    if (dev == 1) {
      EXPECT_TRUE(reports[0].events[0].start);
      EXPECT_EQ(reports[0].events[0].report.alarm_text, "alarm of 2");
    }
    for (std::size_t k = 1; k < reports.size(); ++k) EXPECT_TRUE(reports[k].events.empty());
  }
}

// A command a device writes while another's answer is awaited waits for the
// line, and its answer still reaches it.
TEST_F(RuntimeTest, CommandWrittenWhileTheLineIsTakenWaitsForIt) {
  add(1);
  add(2);
  ASSERT_TRUE(run_until([&] { return runtime->device(0).awaiting_answer(); }));
  auto& second = dynamic_cast<PMBusProtocol&>(runtime->device(1));
  second.write_pmbus_cmd(0x41, 0x41);
  ASSERT_TRUE(run_until([&] { return runtime->completed(1) >= 1; }));

  EXPECT_EQ(peer->overlaps(), 0);
  const auto cmds = peer->commands();
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 4),
            (std::vector<std::string>{"014141", "014241", "024141", "024241"}));
  EXPECT_EQ(listener.of(1).at(0).record, (std::vector<unsigned char>{2, 0x42}));
}

// A restored record is reported as such, raises its alarms, counts as no
// cycle, and its re-save is not passed on; the cycles after it are saved.
TEST_F(RuntimeTest, RestoreReportsTheRecordButDropsItsResave) {
  add(1);
  const unsigned char image[] = {2, 7};
  EXPECT_EQ(runtime->restore(0, image, sizeof image), 1);
  ASSERT_EQ(listener.restores.size(), 1u);
  const CycleReport& r = listener.restores[0];
  EXPECT_EQ(r.cycle, 0u);
  EXPECT_EQ(r.data_id, 99);
  EXPECT_EQ(r.record, (std::vector<unsigned char>{2, 7}));
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_TRUE(r.events[0].start);
  EXPECT_TRUE(listener.saved.empty());
  EXPECT_TRUE(listener.reports.empty());
  EXPECT_EQ(runtime->completed(0), 0u);

  ASSERT_TRUE(run_until([&] { return runtime->completed(0) >= 1; }));
  EXPECT_EQ(listener.reports.at(0).cycle, 1u);
  // The alarm the restored record raised ends with the first new cycle.
  ASSERT_EQ(listener.reports.at(0).events.size(), 1u);
  EXPECT_FALSE(listener.reports.at(0).events[0].start);
  EXPECT_EQ(listener.saved, std::vector<std::string>{"0 99 \x01\x42"});
}

// Without polling, the runtime only carries a command sent from outside the
// cycle and its answer; every byte on the line reaches the listener.
TEST_F(RuntimeTest, StepWithoutPollingCarriesOnlyTheCommandSent) {
  add(1);
  for (int turn = 0; turn < 20; ++turn) runtime->step_without_polling(2);
  EXPECT_TRUE(peer->commands().empty());
  auto& device = dynamic_cast<PMBusProtocol&>(runtime->device(0));
  device.write_pmbus_cmd(0x41, 0x45);
  for (int turn = 0; turn < 2000 && device.awaiting_answer(); ++turn)
    runtime->step_without_polling(5);
  EXPECT_GE(device.counters().answers_accepted, 1u);
  for (int turn = 0; turn < 20; ++turn) runtime->step_without_polling(2);
  // What follows is the device's own doing (its next command); no cycle was started.
  const auto cmds = peer->commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.front(), "014145");
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "014141"), 0);
  const uint8_t info[] = {1, 0x41};
  const std::string first_exchange = "0>" + frame::encode(0x20, 1, 0x41, 0x45, nullptr, 0) + "0<" +
                                     frame::encode(0x20, 1, 0x41, 0, info, sizeof info);
  EXPECT_EQ(listener.line.substr(0, first_exchange.size()), first_exchange);
}

// The far end answering every command with one long frame (80 INFO bytes,
// 178 characters) handed over `chunk` characters at a time, `gap` apart, and
// cut off after `cut` characters.
class ChunkedPeer {
 public:
  ChunkedPeer(int master, std::size_t chunk, std::chrono::microseconds gap,
              std::size_t cut = std::string::npos)
      : master_(master), chunk_(chunk), gap_(gap), cut_(cut), thread_([this] { loop(); }) {}
  ~ChunkedPeer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void loop() {
    std::string line;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 2) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        line += buf[i];
        if (buf[i] == '\r') {
          answer(line);
          line.clear();
        }
      }
    }
  }
  void answer(const std::string& cmd) {
    if (cmd.size() < 9 || cmd[0] != '~') return;
    const auto cid1 = static_cast<uint8_t>(std::strtoul(cmd.substr(5, 2).c_str(), nullptr, 16));
    std::vector<uint8_t> info(80);
    for (std::size_t k = 0; k < info.size(); ++k) info[k] = static_cast<uint8_t>(k);
    info[0] = cid1 == 0x42 ? 2 : 1;
    std::string frame = frame::encode(0x20, 1, cid1, 0, info.data(), info.size());
    if (cut_ < frame.size()) frame.resize(cut_);
    for (std::size_t at = 0; at < frame.size() && !stop_; at += chunk_) {
      const std::size_t n = std::min(chunk_, frame.size() - at);
      if (::write(master_, frame.data() + at, n) < 0) return;
      std::this_thread::sleep_for(gap_);
    }
  }

  int master_;
  std::size_t chunk_;
  std::chrono::microseconds gap_;
  std::size_t cut_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// However the answer's characters arrive, in one piece, at the line's pace,
// in bursts or slower than the line, the runtime takes each answer whole and
// nothing times out; an answer cut off times out between bytes.
TEST(RuntimeReads, TakeAnswersHoweverTheirCharactersArrive) {
  using us = std::chrono::microseconds;
  const struct {
    const char* name;
    std::size_t chunk;
    us gap;
    std::size_t cut;
  } cases[] = {
      {"all at once", 1000, us(0), std::string::npos},
      {"a character a character time", 1, us(1042), std::string::npos},
      {"bursts of 16 every 17 ms", 16, us(17000), std::string::npos},
      {"a character every 3 ms", 1, us(3000), std::string::npos},
      {"cut off after 100 characters", 1, us(1042), 100},
  };
  for (const auto& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port(pty.slave_path);
    ChunkedPeer peer(pty.master, c.chunk, c.gap, c.cut);
    Listener listener;
    Runtime runtime(port, listener);
    Json::Value config;
    config["byte_timeout_ms"] = 1000;  // far above the gaps the cases make
    runtime.add(std::make_unique<TwoCommandDevice>(), 10, config);
    const QMTSPDevice& device = runtime.device(0);
    for (int turn = 0; turn < 2000; ++turn) {
      if (runtime.completed(0) >= 1 || device.counters().timeouts >= 1) break;
      runtime.step(50);
    }
    if (c.cut != std::string::npos) {
      EXPECT_EQ(device.counters().timeouts, 1u) << c.name;
      EXPECT_EQ(runtime.completed(0), 0u) << c.name;
      continue;
    }
    EXPECT_EQ(device.counters().timeouts, 0u) << c.name;
    ASSERT_EQ(runtime.completed(0), 1u) << c.name;
    EXPECT_EQ(device.counters().answers_accepted, 2u) << c.name;
    const std::vector<unsigned char>& record = listener.reports.at(0).record;
    ASSERT_EQ(record.size(), 80u) << c.name;
    EXPECT_EQ(record[0], 2) << c.name;
    EXPECT_EQ(record[79], 79) << c.name;
  }
}

// A configuration the host refuses throws from add() and leaves the runtime
// as it was: the next device takes the index the refused one would have had.
TEST_F(RuntimeTest, RefusedConfigurationAddsNoDevice) {
  Json::Value config;
  config["thresholds"]["out_v"] = "high";
  EXPECT_THROW(runtime->add(std::make_unique<TwoCommandDevice>(), 11, config),
               std::invalid_argument);
  EXPECT_EQ(runtime->size(), 0u);
  add(1);
  EXPECT_EQ(runtime->size(), 1u);
  ASSERT_EQ(runtime->run({1, 20000ms}), RunEnd::cycles_done);
}

// Work posted from another thread ends the wait of a loop asleep on a real
// port with nothing to do, and runs before the turn ends.
TEST(RuntimeWake, WorkPostedFromAnotherThreadWakesTheSleepingLoop) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port(pty.slave_path);
  Listener listener;
  Runtime runtime(port, listener);
  std::mutex m;
  std::condition_variable done;
  bool ran = false;
  std::atomic<bool> rescued{false};
  std::thread other([&] {
    runtime.post([&] {
      std::lock_guard<std::mutex> lock(m);
      ran = true;
      done.notify_all();
    });
    // Should the wake-up fail, a byte on the line ends the wait instead.
    std::unique_lock<std::mutex> lock(m);
    if (done.wait_for(lock, 20s, [&] { return ran; })) return;
    rescued = true;
    if (::write(pty.master, "x", 1) != 1) std::abort();
  });
  runtime.step(600000);
  other.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(rescued);
}

}  // namespace
