// The runtime on an in-memory line and a virtual clock: runs, time-outs,
// the quiet gap, held commands, several devices, submitted commands, posted
// work and timers, with no pty, thread or real time involved.
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/frame_codec.h"
#include "host/runtime.h"
#include "tests/host/two_command_device.h"
#include "tests/support/memory_line.h"

namespace {

using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;

// How the far end answers one address.
struct Peer {
  bool silent = false;
  ns delay = 5ms;  // from the command's last character to the answer's first
  ns spacing = MemoryLine::NINE_K_SIX;
  std::size_t info = 2;  // INFO bytes: ADR CID1, then filler
  std::size_t cut = std::string::npos;
  std::size_t burst = 1;  // characters handed over together, `spacing * burst` apart
};

class Recorder : public RuntimeListener {
 public:
  void cycle_completed(const CycleReport& r) override { reports.push_back(r); }
  void link_changed(std::size_t device, bool up) override {
    links.push_back(std::to_string(device) + (up ? " up" : " down"));
  }
  std::size_t of(std::size_t device) const {
    std::size_t n = 0;
    for (const auto& r : reports) n += r.device == device;
    return n;
  }
  std::vector<CycleReport> reports;
  std::vector<std::string> links;
};

class VirtualRuntime : public ::testing::Test {
 protected:
  VirtualRuntime() {
    line.on_write = [this](const std::string& cmd) { answer(cmd); };
  }

  void add(unsigned address, int first_byte_ms = 50) {
    Json::Value config;
    config["address"] = address;
    config["first_byte_timeout_ms"] = first_byte_ms;
    config["quiet_gap_ms"] = 60;
    runtime.add(std::make_unique<TwoCommandDevice>(), 10 + address, config);
  }
  TwoCommandDevice& device(std::size_t i) {
    return dynamic_cast<TwoCommandDevice&>(runtime.device(i));
  }
  // Runs until `done` holds, at most a virtual minute.
  template <class Pred>
  bool run_until(Pred done) {
    RunLimits limits(0, 60s);
    limits.until = done;
    return runtime.run(limits) == RunEnd::done;
  }
  // ADR CID1 CID2 of every command written, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    const std::string& w = line.written();
    for (std::size_t at = w.find('~'); at != std::string::npos; at = w.find('~', at + 1))
      out.push_back(w.substr(at + 3, 6));
    return out;
  }

  // "~VVAACCDD..." -> the answer, INFO = ADR CID1 and filler.
  void answer(const std::string& cmd) {
    if (line.still_coming() > 0) ++overlaps;
    const auto hex = [&](std::size_t at) {
      return static_cast<uint8_t>(std::strtoul(cmd.substr(at, 2).c_str(), nullptr, 16));
    };
    const uint8_t adr = hex(3), cid1 = hex(5);
    const Peer& p = peers[adr];
    if (p.silent) return;
    std::vector<uint8_t> info(p.info, 0x30);
    info[0] = adr;
    if (p.info > 1) info[1] = cid1;
    std::string frame = frame::encode(0x20, adr, cid1, 0, info.data(), info.size());
    if (p.cut < frame.size()) frame.resize(p.cut);
    for (std::size_t at = 0; at < frame.size(); at += p.burst)
      line.arrive(p.delay + p.spacing * static_cast<long>(at), frame.substr(at, p.burst), 0ns);
  }

  VirtualClock clock;
  VirtualWall wall{clock};
  MemoryLine line{clock};
  Recorder recorder;
  Runtime runtime{line, recorder, clock, wall};
  std::map<uint8_t, Peer> peers;
  int overlaps = 0;
};

// However an answer's characters arrive, it is taken whole and nothing
// times out, in a few wake-ups rather than one per character; an answer
// cut off times out between bytes.
TEST_F(VirtualRuntime, AnswersAreTakenHoweverTheirCharactersArrive) {
  const struct {
    const char* name;
    std::size_t burst;
    ns spacing;
    std::size_t cut;
    uint64_t most_line_wakes;  // for the cycle's two answers
  } cases[] = {
      {"all at once", 1000, 0ns, std::string::npos, 2},
      {"at the line's pace", 1, MemoryLine::NINE_K_SIX, std::string::npos, 8},
      {"bursts of 16 every 17 ms", 16, 17ms / 16, std::string::npos, 10},
      {"a character every 3 ms", 1, 3ms, std::string::npos, 400},
      {"cut off after 100 characters", 1, MemoryLine::NINE_K_SIX, 100, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    VirtualWall wall(clock);
    MemoryLine line(clock);
    Recorder recorder;
    Runtime runtime(line, recorder, clock, wall);
    Json::Value config;
    config["byte_timeout_ms"] = 100;
    runtime.add(std::make_unique<TwoCommandDevice>(), 10, config);
    line.on_write = [&](const std::string& cmd) {
      const auto cid1 = static_cast<uint8_t>(std::strtoul(cmd.substr(5, 2).c_str(), nullptr, 16));
      std::vector<uint8_t> info(80);
      for (std::size_t k = 0; k < info.size(); ++k) info[k] = static_cast<uint8_t>(k);
      info[0] = cid1 == 0x42 ? 2 : 1;
      std::string frame = frame::encode(0x20, 1, cid1, 0, info.data(), info.size());
      if (c.cut < frame.size()) frame.resize(c.cut);
      for (std::size_t at = 0; at < frame.size(); at += c.burst)
        line.arrive(2ms + c.spacing * static_cast<long>(at), frame.substr(at, c.burst), 0ns);
    };
    const QMTSPDevice& device = runtime.device(0);
    RunLimits limits(0, 10s);
    limits.until = [&] { return runtime.completed(0) >= 1 || device.counters().timeouts >= 1; };
    ASSERT_EQ(runtime.run(limits), RunEnd::done);
    if (c.cut != std::string::npos) {
      EXPECT_EQ(device.counters().timeouts, 1u);
      EXPECT_EQ(runtime.completed(0), 0u);
      continue;
    }
    EXPECT_EQ(device.counters().timeouts, 0u);
    EXPECT_EQ(device.counters().answers_accepted, 2u);
    ASSERT_EQ(recorder.reports.size(), 1u);
    const std::vector<unsigned char>& record = recorder.reports[0].record;
    ASSERT_EQ(record.size(), 80u);
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(record[79], 79);
    EXPECT_LE(line.line_wakes(), c.most_line_wakes);
  }
}

// Two devices on one line, one command on it at a time, whatever the other
// does: answers, stays silent, or answers after its time-out (the late
// answer keeps the line through the quiet gap and reaches nobody).
TEST_F(VirtualRuntime, DevicesShareTheLineWhateverTheOtherDoes) {
  const struct {
    const char* name;
    bool silent;
    ns delay;
  } cases[] = {
      {"both answer", false, 5ms},
      {"the second is silent", true, 5ms},
      {"the second answers late", false, 70ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    VirtualWall wall(clock);
    MemoryLine line(clock);
    Recorder recorder;
    Runtime runtime(line, recorder, clock, wall);
    int overlaps = 0;
    line.on_write = [&](const std::string& cmd) {
      if (line.still_coming() > 0) ++overlaps;
      const auto adr = static_cast<uint8_t>(std::strtoul(cmd.substr(3, 2).c_str(), nullptr, 16));
      const auto cid1 = static_cast<uint8_t>(std::strtoul(cmd.substr(5, 2).c_str(), nullptr, 16));
      if (adr == 2 && c.silent) return;
      const uint8_t info[] = {adr, cid1};
      line.arrive(adr == 2 ? c.delay : 5ms, frame::encode(0x20, adr, cid1, 0, info, sizeof info));
    };
    for (unsigned adr : {1u, 2u}) {
      Json::Value config;
      config["address"] = adr;
      config["first_byte_timeout_ms"] = 50;
      config["quiet_gap_ms"] = 60;
      runtime.add(std::make_unique<TwoCommandDevice>(), 10 + adr, config);
    }
    RunLimits limits(0, 60s);
    limits.until = [&] {
      return runtime.completed(0) >= 4 &&
             (runtime.completed(1) >= 4 || runtime.device(1).counters().timeouts >= 4);
    };
    ASSERT_EQ(runtime.run(limits), RunEnd::done);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(runtime.device(0).counters().rejections(), 0u);
    EXPECT_EQ(runtime.device(0).counters().timeouts, 0u);
    const LineCounters& second = runtime.device(1).counters();
    if (!c.silent && c.delay < 50ms) {
      EXPECT_EQ(second.timeouts, 0u);
      EXPECT_TRUE(recorder.links.empty());
      for (const CycleReport& r : recorder.reports) EXPECT_EQ(r.chars_sent, 36u);
    } else {
      EXPECT_EQ(runtime.completed(1), 0u);
      EXPECT_EQ(recorder.links, std::vector<std::string>{"1 down"});
      EXPECT_EQ(second.late, c.silent ? 0u : second.timeouts);
      EXPECT_EQ(second.rejections(), second.late);
    }
  }
}

// A command a device writes while another's cycle has the line waits for
// it, and its time-out counts from when it goes out: the wait is longer
// than its first-byte time-out, and it is still answered in time.
TEST_F(VirtualRuntime, HeldCommandsTimeOutCountsFromItsWrite) {
  add(1);
  add(2);
  peers[1].delay = 40ms;  // device 1's cycle keeps the line for about 120 ms
  ASSERT_TRUE(run_until([&] { return device(0).awaiting_answer(); }));
  device(1).write_pmbus_cmd(0x41, 0x41);
  ASSERT_TRUE(run_until([&] { return runtime.completed(1) >= 1; }));
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(device(1).counters().timeouts, 0u);
  const auto cmds = commands();
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 4),
            (std::vector<std::string>{"014141", "014241", "024141", "024241"}));
}

// Submitted commands wait for the line, go out in order between cycles,
// and their time-out counts from their write; what the device refuses or
// does not send is said so at once, and a silent device gives no answer
// after its time-out. The cycles go on after each.
TEST_F(VirtualRuntime, SubmittedCommandsGoOutWhenTheLineIsFree) {
  using S = ControlResult::Status;
  const struct {
    const char* name;
    int code;
    bool silent;
    S status;
  } cases[] = {
      {"answered", 1, false, S::answered},
      {"silent", 1, true, S::no_answer},
      {"refused", 7, false, S::refused},
      {"nothing sent", 2, false, S::not_sent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    VirtualWall wall(clock);
    MemoryLine line(clock);
    Recorder recorder;
    Runtime runtime(line, recorder, clock, wall);
    bool control_silent = false;
    line.on_write = [&](const std::string& cmd) {
      const auto cid1 = static_cast<uint8_t>(std::strtoul(cmd.substr(5, 2).c_str(), nullptr, 16));
      const bool control = cmd.substr(7, 2) == "45";
      if (control && control_silent) return;
      const uint8_t info[] = {1, cid1};
      // The cycle's answers are slow, so a command submitted at its start
      // waits longer than its own time-out.
      line.arrive(control ? 5ms : 40ms, frame::encode(0x20, 1, cid1, 0, info, sizeof info));
    };
    Json::Value config;
    config["first_byte_timeout_ms"] = 50;
    config["quiet_gap_ms"] = 0;
    runtime.add(std::make_unique<TwoCommandDevice>(), 10, config);
    control_silent = c.silent;
    RunLimits first(0, 60s);
    first.until = [&] { return runtime.device(0).awaiting_answer(); };
    ASSERT_EQ(runtime.run(first), RunEnd::done);

    std::vector<ControlResult> results;
    std::vector<std::size_t> cycles_then;
    for (int k = 0; k < 2; ++k)
      runtime.submit(0, ControlJob{c.code, {}}, [&](const ControlResult& r) {
        results.push_back(r);
        cycles_then.push_back(runtime.completed(0));
      });
    EXPECT_EQ(runtime.jobs_waiting(), 2u);
    RunLimits rest(0, 60s);
    rest.until = [&] { return results.size() == 2 && runtime.completed(0) >= 2; };
    ASSERT_EQ(runtime.run(rest), RunEnd::done);
    EXPECT_EQ(runtime.jobs_waiting(), 0u);
    for (std::size_t k = 0; k < results.size(); ++k) {
      EXPECT_EQ(results[k].status, c.status) << k;
      // After the cycle on the line when they were submitted, before the next.
      EXPECT_EQ(cycles_then[k], 1u) << k;
    }
    std::string sent;
    for (std::size_t at = line.written().find('~'); at != std::string::npos;
         at = line.written().find('~', at + 1))
      sent += line.written().substr(at + 5, 4) + " ";
    const bool goes_out = c.status == S::answered || c.status == S::no_answer;
    EXPECT_EQ(sent.substr(0, goes_out ? 25 : 15),
              goes_out ? "4141 4241 4145 4145 4141 " : "4141 4241 4141 ");
    if (c.status == S::answered) {
      EXPECT_LT(results[0].took, 50ms);
      EXPECT_EQ(results[0].after.answers_accepted, results[0].before.answers_accepted + 1);
    }
    if (c.status == S::no_answer) {
      EXPECT_GE(results[0].took, 50ms);
      EXPECT_EQ(results[0].after.timeouts, results[0].before.timeouts + 1);
    }
  }
}

// Work posted from elsewhere wakes the idle loop at once and runs on its
// next turn; posted in the middle of an answer's run, it runs without
// cutting the run short: the answer is still read in a few wake-ups and
// nothing times out.
TEST_F(VirtualRuntime, PostedWorkWakesTheLoopWithoutCuttingARunShort) {
  peers[1].info = 80;
  add(1);
  ASSERT_TRUE(run_until([&] { return runtime.completed(0) >= 1; }));
  const uint64_t wakes = line.line_wakes();
  ASSERT_TRUE(run_until([&] { return !runtime.line_idle(); }));  // the next cycle's first command

  std::vector<SteadyClock::time_point> ran;
  SteadyClock::time_point posted_at{};
  line.at(20ms, [&] {
    posted_at = clock.now();
    runtime.post([&] { ran.push_back(clock.now()); });
  });
  ASSERT_TRUE(run_until([&] { return runtime.completed(0) >= 2; }));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], posted_at);
  EXPECT_EQ(runtime.device(0).counters().timeouts, 0u);
  EXPECT_LE(line.line_wakes() - wakes, wakes + 1);

  // Idle: the loop sleeps towards the next second, and a post ends the sleep.
  ASSERT_TRUE(runtime.line_idle());
  line.at(300ms, [&] {
    posted_at = clock.now();
    runtime.post([&] { ran.push_back(clock.now()); });
  });
  ASSERT_TRUE(run_until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran[1], posted_at);
}

// Timers run on the loop's thread while a command waits for its answer,
// keep their period, and with slack share the wake-ups the loop makes anyway.
TEST_F(VirtualRuntime, TimersRunWhileACommandWaits) {
  peers[1].silent = true;
  add(1, 500);
  int ticks_while_waiting = 0;
  int ticks = 0;
  runtime.every(100ms, [&] {
    ++ticks;
    if (runtime.device(0).awaiting_answer()) ++ticks_while_waiting;
  });
  ASSERT_TRUE(run_until([&] { return runtime.device(0).counters().timeouts >= 1; }));
  EXPECT_GE(ticks_while_waiting, 4);

  // With no device the loop wakes once a second to offer the line: a timer
  // of the same period with slack takes those wake-ups instead of its own.
  VirtualClock idle_clock;
  VirtualWall idle_wall(idle_clock);
  MemoryLine idle_line(idle_clock);
  Runtime idle(idle_line, recorder, idle_clock, idle_wall);
  int runs = 0;
  idle.every(
      1s, [&] { ++runs; }, 500ms);
  ASSERT_EQ(idle.run(RunLimits(0, 10s)), RunEnd::duration);
  EXPECT_GE(runs, 9);
  EXPECT_LE(idle_line.waits(), 12u);
}

}  // namespace
