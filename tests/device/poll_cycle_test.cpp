/*
 * Drives whole polling cycles and checks which commands go out, what the answer handler returns
 * and what happens on completion. A cycle starts with RefreshStatus; from then on the answer to
 * one command triggers the next, through AC (40H), rectifiers (41H) and DC (42H), with optional
 * 43H and 44H commands chosen by data_valid_ and the DATAFLAG of earlier answers. The last answer
 * publishes the record and leaves cmd_state_ at 10. Starting again needs a host that no longer
 * waits and a last completion outside the two-second guard; later cases cover refused, lost and
 * control answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/device/poll_fixture.h"

namespace {

using Commands = std::vector<std::string>;

// One cycle and its expected commands. flags is keyed by the command being answered, so {"41/41",
// 0x10} puts DATAFLAG 0x10 into that answer, and answers not named there carry 0. In the table
// 0x01 stands for changed alarms and 0x10 for changed switches.
struct SequenceCase {
  const char* name;
  bool has_ac;
  bool has_dc;
  bool first_cycle;
  std::map<std::string, uint8_t> flags;
  Commands commands;
};

// clang-format off
const std::vector<SequenceCase> kSequences = {
    // name, has_ac_, has_dc_, first cycle, DATAFLAG per answer (0 if absent), commands
    {"first cycle sends every optional command", true, true, true, {},
     {"40/41", "40/43", "40/44", "41/41", "41/43", "41/44", "42/41", "42/44"}},
    {"first cycle without AC",                false, true,  true,  {}, {"41/41", "41/43", "41/44", "42/41", "42/44"}},
    {"first cycle without DC",                true,  false, true,  {}, {"40/41", "40/43", "40/44", "41/41", "41/43", "41/44"}},
    {"later cycle, nothing changed",          true,  true,  false, {}, {"40/41", "41/41", "42/41"}},
    {"later cycle without DC",                true,  false, false, {}, {"40/41", "41/41"}},
    {"later cycle without AC",                false, true,  false, {}, {"41/41", "42/41"}},
    {"AC alarms changed",                     true,  true,  false, {{"40/41", 0x01}},
     {"40/41", "40/44", "41/41", "42/41"}},
    {"AC switches changed, 43H answer says no alarms", true, true, false, {{"40/41", 0x11}},
     {"40/41", "40/43", "41/41", "42/41"}},
    {"AC switches changed, 43H answer announces alarms", true, true, false, {{"40/41", 0x10}, {"40/43", 0x01}},
     {"40/41", "40/43", "40/44", "41/41", "42/41"}},
    {"rectifier alarms changed",              true,  true,  false, {{"41/41", 0x01}},
     {"40/41", "41/41", "41/44", "42/41"}},
    {"rectifier switches and alarms changed", true,  true,  false, {{"41/41", 0x11}},
     {"40/41", "41/41", "41/43", "41/44", "42/41"}},
    {"rectifier alarms follow the 41H answer, not the 43H one", true, true, false, {{"41/41", 0x10}, {"41/43", 0x01}},
     {"40/41", "41/41", "41/43", "42/41"}},
    {"rectifier alarms, then no DC",          true,  false, false, {{"41/41", 0x01}},
     {"40/41", "41/41", "41/44"}},
    {"DC switch bit asks for DC alarms",      true,  true,  false, {{"42/41", 0x10}},
     {"40/41", "41/41", "42/41", "42/44"}},
    {"DC alarm bit asks for DC alarms",       true,  true,  false, {{"42/41", 0x01}},
     {"40/41", "41/41", "42/41", "42/44"}},
    {"flags of other answers do not reach DC", true, true,  false, {{"40/41", 0x01}, {"40/44", 0x11}, {"41/41", 0x01}},
     {"40/41", "40/44", "41/41", "41/44", "42/41"}},
};
// clang-format on

class PollCycle : public PollFixture {};

TEST_F(PollCycle, CommandSequences) {
  for (const auto& c : kSequences) {
    SCOPED_TRACE(c.name);
    fresh();
    device->has_ac_ = c.has_ac;
    device->has_dc_ = c.has_dc;
    // A device without valid data treats the cycle as its first and asks for the optional tables
    // even when the flags are 0.
    device->data_valid_ = !c.first_cycle;
    EXPECT_EQ(run_cycle(c.flags), c.commands);
    EXPECT_EQ(controller->published.size(), 1u);
    EXPECT_EQ(device->cmd_state_, 10);
    // 1 after each answer that sent a command, 0 for the one that completed.
    std::vector<int> results(c.commands.size(), 1);
    results.back() = 0;
    EXPECT_EQ(probe->results, results);
  }
}

TEST_F(PollCycle, CompletionRunsAfterTheLastAnswerAndResetsAgain) {
  device->has_dc_ = true;
  device->data_valid_ = true;
  DiagnosticCapture out(*device);
  run_cycle();
  const auto lines = out.lines();
  // The host calls after the last command, alarm reports aside.
  const auto& calls = controller->calls;
  // The search over reverse iterators stops at the last write, and base() gives the forward
  // position just behind it, so the copy starts with the first call after that command.
  const auto last_write = std::find(calls.rbegin(), calls.rend(), "write").base();
  Commands tail;
  std::copy_if(last_write, calls.end(), std::back_inserter(tail),
               [](const std::string& c) { return c != "report" && c != "event"; });
  EXPECT_EQ(tail, (Commands{"publish", "Reset", "RunCheckThreshold", "save", "Reset"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "rvSize is 0"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "41_43 16 vs 16"), 1);
}

// One first cycle and three later ones, every answer through the frame codec.
TEST_F(PollCycle, FourCyclesFollowTheirFlags) {
  device->has_dc_ = true;
  struct Cycle {
    std::map<std::string, uint8_t> flags;
    float dc_voltage;
    Commands commands;
  };
  // The third cycle follows the flag chain: 0x10 in 40H/41H asks for 40H/43H, whose 0x01 asks for
  // 40H/44H, while 0x01 in 41H/41H asks for 41H/44H alone. In the fourth the rectifier switches
  // are read without the alarms, and 0x11 in the DC answer sends a single 42H/44H. The voltages
  // differ so that a published record can be matched to its cycle.
  const std::vector<Cycle> cycles = {
      {{}, 53.5f, {"40/41", "40/43", "40/44", "41/41", "41/43", "41/44", "42/41", "42/44"}},
      {{}, 53.0f, {"40/41", "41/41", "42/41"}},
      {{{"40/41", 0x10}, {"40/43", 0x01}, {"41/41", 0x01}},
       52.5f,
       {"40/41", "40/43", "40/44", "41/41", "41/44", "42/41"}},
      {{{"41/41", 0x10}, {"42/41", 0x11}}, 52.0f, {"40/41", "41/41", "41/43", "42/41", "42/44"}},
  };
  DiagnosticCapture out(*device);
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    SCOPED_TRACE(i + 1);
    dc_voltage = cycles[i].dc_voltage;
    EXPECT_EQ(run_cycle(cycles[i].flags), cycles[i].commands);
    ASSERT_EQ(controller->published.size(), i + 1);
    const ravo36k_419_Data_t r = last_published();
    EXPECT_EQ(+r.dc.voltage, cycles[i].dc_voltage);
    EXPECT_EQ(+r.rc_count, 2);
    EXPECT_EQ(+r.channel_count, 2);
    EXPECT_TRUE(device->rule_values_.empty());
  }
  EXPECT_EQ(device->no_dc_number_, 1);
  // This is the flag of the fourth 41H/41H answer; the 41H/43H answer after it carried 0 and has
  // not overwritten it.
  EXPECT_EQ(device->rect_dataflag_, 0x10);
  const auto lines = out.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "rvSize is 0"), 4);
}

TEST_F(PollCycle, ProtocolVersion33PutsTheGroupByteOnDcCommands) {
  for (const uint8_t ver : {uint8_t{32}, uint8_t{33}}) {
    SCOPED_TRACE(static_cast<int>(ver));
    fresh();
    device->has_dc_ = true;
    device->protocol_ver_ = ver;
    run_cycle();
    // The AC commands carry the group under both versions and the rectifier commands under
    // neither; version 33 adds it to the two DC commands.
    const std::string dc_info = ver == 33 ? "01" : "";
    const Commands cmds = controller->commands();
    ASSERT_EQ(cmds.size(), 8u);
    std::map<std::string, std::string> info;
    for (std::size_t i = 0; i < cmds.size(); ++i) info[cmds[i]] = controller->sent[i].info_hex();
    EXPECT_EQ(info, (std::map<std::string, std::string>{{"40/41", "01"},
                                                        {"40/43", "01"},
                                                        {"40/44", "01"},
                                                        {"41/41", ""},
                                                        {"41/43", ""},
                                                        {"41/44", ""},
                                                        {"42/41", dc_info},
                                                        {"42/44", dc_info}}));
    if (ver == 33) {
      // The last four digits depend on what precedes them: the 14 characters from 21 to 01 sum to
      // 0x2C7 as ASCII codes, and 0x10000 - 0x2C7 is 0xFD39. A different version, command or group
      // therefore changes that ending as well.
      EXPECT_EQ(controller->sent[6].bytes, "~21014241E00201FD39\r");
    }
  }
}

TEST_F(PollCycle, AcCommandsCarryTheConfiguredGroup) {
  device->cmd_group_ = 2;
  device->has_dc_ = true;
  device->protocol_ver_ = 33;
  device->data_valid_ = true;
  run_cycle({{"40/41", 0x01}});
  std::vector<std::string> infos;
  for (const auto& f : controller->sent) infos.push_back(f.info_hex());
  EXPECT_EQ(infos, (Commands{"02", "02", "", "02"}));
}

// The start guard, with the host's own check passing.
TEST_F(PollCycle, StartGuardHoldsForTwoSecondsAfterACompletion) {
  using boost::posix_time::second_clock;
  struct Case {
    long seconds_since;
    bool starts;
  };
  // The age counts in whole seconds: 0 and 1 are refused, 2 passes. A completion that lies 30
  // seconds in the future passes too, so a clock set back does not hold up polling until the old
  // time is reached again.
  for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{60, true},
                       Case{-30, true} /* clock set back */}) {
    SCOPED_TRACE(c.seconds_since);
    // A second boundary passed during the call changes the difference: redo it.
    for (int attempt = 0; attempt < 5; ++attempt) {
      fresh();
      device->data_valid_ = true;
      const auto before = second_clock::local_time();
      age_last_round(c.seconds_since);
      const bool started = device->RefreshStatus();
      // If the second changed, the age was set against one second and may have been tested in the
      // next, so a nominal 1 could already count as 2. The attempt is dropped and repeated from a
      // fresh start.
      if (second_clock::local_time() != before) continue;
      EXPECT_EQ(started, c.starts);
      EXPECT_EQ(controller->commands(), c.starts ? Commands{"40/41"} : Commands{});
      EXPECT_EQ(device->sp_state_, c.starts ? 0 : 10);
      break;
    }
  }
}

TEST_F(PollCycle, AnswerThatNeverComesLeavesTheStateAndTheNextStartBeginsAgain) {
  device->data_valid_ = true;
  EXPECT_TRUE(device->RefreshStatus());
  // Answers 40H/41H, so the cycle now waits for 41H/41H in state 4.
  reply();
  EXPECT_EQ(device->cmd_state_, 4);
  // The host still awaits 41H: no new cycle, and the guard is not involved.
  EXPECT_FALSE(device->RefreshStatus());
  EXPECT_EQ(device->sp_state_, 0);
  EXPECT_EQ(device->cmd_state_, 4);
  // The 1 s time-out, then the line quiet for the 0.5 s gap.
  controller->clock_.advance(std::chrono::milliseconds(1500));
  EXPECT_TRUE(device->RefreshStatus());
  // The second cycle begins at 40H/41H and does not resume with the unanswered 41H/41H.
  EXPECT_EQ(controller->commands(), (Commands{"40/41", "41/41", "40/41"}));
  EXPECT_EQ(device->cmd_state_, 0);
  EXPECT_TRUE(controller->published.empty());
}

// A change announced in an abandoned cycle is not announced again: the
// system clears its flag once it has answered, whether or not the answer got
// through. The next cycle therefore asks for every optional table once.
TEST_F(PollCycle, CycleAfterAnAbandonedOneAsksForEveryTable) {
  device->has_dc_ = true;
  // Completes the first cycle, so that without the loss the next one would send just its three
  // basic commands; the last line of the test shows that this short form returns after one full
  // cycle.
  run_cycle();
  age_last_round(10);
  ASSERT_TRUE(device->RefreshStatus());
  reply();      // 40H/41H
  reply(0x01);  // 41H/41H announces changed alarms
  EXPECT_EQ(last_command(), "41/44");
  controller->clock_.advance(std::chrono::milliseconds(1500));  // lost: time-out and quiet gap
  const std::size_t before = controller->sent.size();
  ASSERT_TRUE(device->RefreshStatus());
  for (int i = 0; i < 8; ++i) reply();
  const auto all = controller->commands();
  EXPECT_EQ(Commands(all.begin() + static_cast<long>(before), all.end()),
            (Commands{"40/41", "40/43", "40/44", "41/41", "41/43", "41/44", "42/41", "42/44"}));
  EXPECT_EQ(run_cycle(), (Commands{"40/41", "41/41", "42/41"}));
}

TEST_F(PollCycle, RefusedAcAnswerStopsTheCycleSilently) {
  struct Case {
    const char* name;
    std::vector<uint8_t> info;
    uint8_t rtn;
  };
  const std::vector<Case> cases = {
      {"one byte short",
       [this] {
         auto info = info_for("40/41", 0);
         info.pop_back();
         return info;
       }(),
       0},
      {"DATAFLAG only", {0x00}, 0},
      {"error answer, no INFO", {0x00, 0x02}, 0x04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    EXPECT_TRUE(device->RefreshStatus());
    answer(0x40, c.info, c.rtn);
    EXPECT_EQ(controller->commands(), Commands{"40/41"});
    // The handler returns 1 although no further command went out and the state is still 0, so the
    // return value alone does not tell that the cycle moved on.
    EXPECT_EQ(probe->results, std::vector<int>{1});
    EXPECT_EQ(device->cmd_state_, 0);
    EXPECT_TRUE(controller->published.empty());
    EXPECT_TRUE(device->RefreshStatus());  // the answer came: the next start is free
    EXPECT_EQ(controller->commands(), (Commands{"40/41", "40/41"}));
  }
}

// An empty rectifier INFO (here an error answer) reads DATAFLAG as 0.
TEST_F(PollCycle, EmptyRectifierAnswerReadsNoFlag) {
  device->has_ac_ = false;
  device->data_valid_ = true;
  // A leftover 0x11 would ask for 41H/43H and 41H/44H, so the zero below shows that the empty
  // answer replaced it. The bytes sent with the error answer also start with 0x11 and are not
  // taken as a flag.
  device->rect_dataflag_ = 0x11;
  DiagnosticCapture out(*device);
  EXPECT_TRUE(device->RefreshStatus());
  answer(0x41, {0x11, 0x00}, 0x04);
  EXPECT_EQ(device->rect_dataflag_, 0);
  EXPECT_EQ(controller->commands(), Commands{"41/41"});
  EXPECT_EQ(controller->published.size(), 1u);
  const auto lines = out.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "41_43 0 vs -1"), 1);
}

TEST_F(PollCycle, AnswerOutsideThePollIsAControlAnswer) {
  // These states lie outside the poll, so the answer to 42H/48H sets ctrl_result_, leaves
  // cmd_state_ alone and returns 0, with no further command and nothing published.
  for (const int32_t state : {10, 3, 9, 300, 310, -1}) {
    SCOPED_TRACE(state);
    fresh();
    device->has_dc_ = true;
    device->cmd_state_ = state;
    device->write_pmbus_cmd(0x42, 0x48);
    answer(0x42, {0x00});
    EXPECT_EQ(device->ctrl_result_, 1);
    EXPECT_EQ(device->cmd_state_, state);
    EXPECT_EQ(probe->results, std::vector<int>{0});
    EXPECT_EQ(controller->commands(), Commands{"42/48"});
    EXPECT_TRUE(controller->published.empty());
  }
}

// A control command sent while the cycle awaits an answer goes out after it;
// the poll answer is consumed undelivered, so the cycle sends nothing more.
TEST_F(PollCycle, OnlyTheAnswerToTheLastCommandIsDelivered) {
  EXPECT_TRUE(device->RefreshStatus());
  // A state outside the poll, so that the one answer delivered later is taken as a control answer.
  device->cmd_state_ = 300;
  device->write_pmbus_cmd(0x42, 0x48);
  answer(0x40, info_for("40/41", 0));  // held back by the host
  EXPECT_EQ(controller->commands(), (Commands{"40/41", "42/48"}));
  EXPECT_TRUE(probe->results.empty());
  answer(0x42, {});
  EXPECT_EQ(probe->results, std::vector<int>{0});
  EXPECT_EQ(device->ctrl_result_, 1);
  // The 40H/41H answer never reached the device, so no 41H/41H follows.
  EXPECT_EQ(controller->commands(), (Commands{"40/41", "42/48"}));
}

}  // namespace
