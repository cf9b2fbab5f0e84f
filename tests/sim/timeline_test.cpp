// Cycles begin with 40H/41H, or with 41H/41H when no 40H/41H came since
// the last 41H/41H; the timeline changes the system as cycles begin.
#include <gtest/gtest.h>

#include "tests/sim/sim_helpers.h"

using namespace simtest;

TEST(SimTimeline, CyclesCountPollStarts) {
  sim::Simulator s = simulator(R"({"ac": {}, "rectifiers": {}, "dc": {}})");
  struct {
    uint8_t cid1, cid2;
    unsigned cycle;
  } const steps[] = {
      {0x40, 0x41, 1}, {0x40, 0x43, 1}, {0x41, 0x41, 1}, {0x41, 0x44, 1},
      {0x42, 0x41, 1}, {0x40, 0x41, 2}, {0x40, 0x41, 3},  // a new start after a lost answer
      {0x41, 0x41, 3}, {0x41, 0x41, 4}, {0x42, 0x41, 4}, {0x41, 0x41, 5},  // without AC
  };
  for (const auto& step : steps) {
    s.feed(command(step.cid1, step.cid2, step.cid1 == 0x41 ? "" : "01"));
    EXPECT_EQ(s.cycle(), step.cycle) << hex({step.cid1, step.cid2});
  }
  std::string bad = command(0x40, 0x41, "01");
  bad[bad.size() - 2] ^= 1;
  s.feed(bad);
  s.feed(command(0x40, 0x41, "01", 9));
  EXPECT_EQ(s.cycle(), 5U);
}

TEST(SimTimeline, ChangesTakeEffectAtTheirCycle) {
  // Entries out of order and two for one cycle: applied in cycle order, file
  // order within a cycle.
  sim::Simulator s = simulator(R"({
    "rectifiers": {"rc_value": 1, "modules": [{"value": 1}]},
    "timeline": [
      {"cycle": 4, "set": {"rectifiers.modules": []}},
      {"cycle": 2, "set": {"rectifiers.rc_value": 2, "rectifiers.modules[1]": {"value": 5}}},
      {"cycle": 2, "set": {"rectifiers.rc_value": 3}}
    ]})");
  // A rectifier that comes or goes changes the state and alarm answers too:
  // DATAFLAG 11H until they are read.
  const char* const expected[] = {
      "00 0000803F 01 0000803F 00",
      "11 00004040 02 0000803F 00 0000A040 00",
      "11 00004040 02 0000803F 00 0000A040 00",
      "11 00004040 00",
  };
  for (const char* info : expected) {
    EXPECT_EQ(hex(ask(s, 0x41, 0x41).info), hex_of(info)) << "cycle " << s.cycle();
  }
  EXPECT_EQ(s.cycle(), 4U);
}
