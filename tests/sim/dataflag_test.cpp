// DATAFLAG follows changes of states and alarms: raised by a change, lowered
// once an answer carrying the changed group has gone out.
#include <gtest/gtest.h>

#include "tests/sim/sim_helpers.h"

using namespace simtest;

namespace {

const char* const SYSTEM = R"({
  "ac": {"inputs": [{"a": 220}], "p40_43": [0]},
  "rectifiers": {"modules": [{"value": 1}]},
  "dc": {"screens": [{"voltage": 53.5}]},
  "timeline": [
    {"cycle": 2, "set": {"ac.inputs[0].a": 0, "rectifiers.modules[0].value": 2}},
    {"cycle": 3, "set": {"ac.p40_43": [1], "ac.inputs[0].a_alarm": 1}},
    {"cycle": 4, "set": {"rectifiers.modules[0].alarm": 1, "dc.screens[0].alarm": 1}},
    {"cycle": 5, "set": {"rectifiers.modules[0].state": [1, 0, 0]}}
  ],
  "faults": [
    {"fault": "rtn", "rtn": 4, "command": "40H/44H", "cycles": [3]},
    {"fault": "drop", "command": "41H/43H", "cycles": [5]}
  ]
})";

constexpr int NO_INFO = -1;
constexpr int NO_ANSWER = -2;

struct Step {
  uint8_t cid1, cid2;
  int dataflag;
  unsigned cycle;
};

const Step STEPS[] = {
    {0x40, 0x41, 0x00, 1},    {0x41, 0x41, 0x00, 1},      {0x42, 0x41, 0x00, 1},
    {0x40, 0x41, 0x00, 2},     // analog values changed: no bit
    {0x40, 0x41, 0x11, 3},     // AC states and alarms changed
    {0x40, 0x43, 0x11, 3},     // the states go out ...
    {0x40, 0x44, NO_INFO, 3},  // ... the alarms do not: an error answer carries none
    {0x40, 0x43, 0x01, 3},    {0x40, 0x41, 0x01, 4},  // rectifier and DC alarms changed too
    {0x41, 0x41, 0x01, 4},    {0x42, 0x41, 0x01, 4},      {0x40, 0x44, 0x01, 4},
    {0x41, 0x44, 0x01, 4},    {0x42, 0x44, 0x01, 4},      {0x42, 0x41, 0x00, 4},
    {0x40, 0x43, 0x00, 4},    {0x40, 0x41, 0x00, 5},       // a rectifier state changed
    {0x41, 0x41, 0x10, 5},    {0x41, 0x43, NO_ANSWER, 5},  // a dropped answer leaves the bit up
    {0x41, 0x41, 0x10, 6},  // no 40H/41H since the last 41H/41H: a new cycle
    {0x41, 0x43, 0x10, 6},    {0x41, 0x41, 0x00, 7},
};

}  // namespace

TEST(SimDataflag, FollowsChangesUntilDelivered) {
  sim::Simulator s = simulator(SYSTEM);
  int n = 0;
  for (const Step& step : STEPS) {
    SCOPED_TRACE("step " + std::to_string(n++) + ": " + hex({step.cid1, step.cid2}));
    const uint8_t group_byte = step.cid1 == 0x41 ? 0 : 1;
    const std::vector<Answer> a =
        answers_in(joined(s.feed(command(step.cid1, step.cid2, group_byte ? "01" : ""))));
    EXPECT_EQ(s.cycle(), step.cycle);
    if (step.dataflag == NO_ANSWER) {
      EXPECT_TRUE(a.empty());
      continue;
    }
    ASSERT_EQ(a.size(), 1U);
    if (step.dataflag == NO_INFO) {
      EXPECT_NE(a[0].rtn, 0);
      EXPECT_TRUE(a[0].info.empty());
      continue;
    }
    ASSERT_FALSE(a[0].info.empty());
    EXPECT_EQ(a[0].info[0], step.dataflag);
  }
}
