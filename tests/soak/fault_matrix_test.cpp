// One table of line faults, in process on a virtual clock: two good cycles,
// a cycle with one spoiled answer, then a good cycle. For each fault: the
// counters that move (and no other), what became of the spoiled cycle, the
// link state, and that the next good cycle publishes the model's values. The
// values change every cycle, so a stale record shows.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "device/ravo36k_419.h"
#include "sim/scenario.h"
#include "tests/soak/model_changes.h"
#include "tests/soak/quiet_stdout.h"
#include "tests/soak/sim_line.h"
#include "tests/support/model_record.h"

namespace {

using namespace std::chrono_literals;
using Counts = std::map<std::string, uint64_t>;

constexpr uint32_t DATA_ID = 4;
constexpr unsigned FAULTY_CYCLE = 3;

// Every counter of a failure kind, by name; "RTN 80H" for answers per RTN.
Counts failure_counts(const LineCounters& c) {
  Counts n{{"noise", c.noise},
           {"cut", c.cut},
           {"overflow", c.overflow},
           {"not_hex", c.not_hex},
           {"length", c.length},
           {"lchksum", c.lchksum},
           {"chksum", c.chksum},
           {"wrong_adr", c.wrong_adr},
           {"unexpected_cid1", c.unexpected_cid1},
           {"unsolicited", c.unsolicited},
           {"superseded", c.superseded},
           {"timeouts", c.timeouts}};
  for (unsigned rtn = 1; rtn < c.rtn.size(); ++rtn) {
    char name[16];
    std::snprintf(name, sizeof name, "RTN %02XH", rtn);
    n[name] = c.rtn[rtn];
  }
  return n;
}

// The counters that moved from `before` to `after`, with how far.
Counts moved(const Counts& before, const Counts& after) {
  Counts d;
  for (const auto& [name, n] : after)
    if (n != before.at(name)) d[name] = n - before.at(name);
  return d;
}

// What became of the cycle the fault hit.
enum class Cycle {
  lost,       // no record: the answer timed out and the next cycle starts over
  published,  // a record holding the model's values
  stale,      // a record whose rectifier values are the cycle before's
};
enum class Link { up, down };

struct FaultCase {
  const char* name;
  const char* rule;  // after "fault": in the simulator's rule; null for no rule
  Counts moves;      // every counter of a failure kind that moves, with how far
  Cycle cycle;
  Link link;
  bool bytewise = false;  // every answer of the faulty cycle arrives one byte at a time
  unsigned attempts = 1;  // cycles started while the fault lasts
};

// The fault hits the 41H/41H answer of cycle 3 unless the rule says otherwise;
// the first-byte time-out is 1000 ms. An error answer answers its command
// with no INFO, so the cycle goes on without the values it would have brought.
// clang-format off
const FaultCase CASES[] = {
  // name                rule                      counters that move                     cycle             link
  {"dropped",            R"("drop")",              {{"timeouts", 1}},                     Cycle::lost,      Link::up},
  {"just_under_timeout", R"("delay", "ms": 990)",  {},                                    Cycle::published, Link::up},
  {"just_over_timeout",  R"("delay", "ms": 1010)", {{"timeouts", 1}, {"unsolicited", 1}}, Cycle::lost,      Link::up},
  {"bad_chksum",         R"("bad_chksum")",        {{"chksum", 1}, {"timeouts", 1}},      Cycle::lost,      Link::up},
  {"bad_lchksum",        R"("bad_lchksum")",       {{"lchksum", 1}, {"timeouts", 1}},     Cycle::lost,      Link::up},
  {"wrong_adr",          R"("wrong_adr")",         {{"wrong_adr", 1}, {"timeouts", 1}},   Cycle::lost,      Link::up},
  {"unexpected_cid1",    R"("wrong_cid1")",        {{"unexpected_cid1", 1}, {"timeouts", 1}}, Cycle::lost,  Link::up},
  {"rtn_01",             R"("rtn", "rtn": 1)",     {{"RTN 01H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_02",             R"("rtn", "rtn": 2)",     {{"RTN 02H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_03",             R"("rtn", "rtn": 3)",     {{"RTN 03H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_04",             R"("rtn", "rtn": 4)",     {{"RTN 04H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_05",             R"("rtn", "rtn": 5)",     {{"RTN 05H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_06",             R"("rtn", "rtn": 6)",     {{"RTN 06H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_80_maker",       R"("rtn", "rtn": 128)",   {{"RTN 80H", 1}},                      Cycle::stale,     Link::up},
  {"noise_before_soi",   R"("noise")",             {{"noise", 1}},                        Cycle::published, Link::up},
  {"cut_then_good",      R"("cut")",               {{"cut", 1}},                          Cycle::published, Link::up},
  {"single_bytes",       nullptr,                  {},                                    Cycle::published, Link::up, true},
  // Three time-outs in a row take the link down; the next completed cycle brings it up.
  {"three_lost_in_a_row", R"("drop", "command": "40H/41H", "cycles": [3, 4, 5])",
                                                   {{"timeouts", 3}},                     Cycle::lost,      Link::down, false, 3},
};
// clang-format on

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string rule_json(const char* rule) {
  std::string r = std::string(R"({"fault": )") + rule;
  if (r.find("\"command\"") == std::string::npos) r += R"(, "command": "41H/41H")";
  if (r.find("\"cycles\"") == std::string::npos)
    r += ", \"cycles\": [" + std::to_string(FAULTY_CYCLE) + "]";
  return r + "}";
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    sim::Scenario sc = sim::load_scenario(std::string(RAVO_SIM_SCENARIO_DIR) + "/normal.json");
    Dice dice(7);
    add_changes(sc, 2, 20, 1, dice);
    if (GetParam().rule != nullptr) {
      Json::Value rules;
      ASSERT_TRUE(Json::Reader().parse("[" + rule_json(GetParam().rule) + "]", rules));
      sc.faults = sim::read_faults(rules, sc.model);
    }
    line = std::make_shared<SimLine>(std::move(sc));
    Json::Value config;
    ASSERT_TRUE(Json::Reader().parse(R"({"appSetting": {"has_dc": "1"}})", config));
    device->Init(line, DATA_ID, config);
  }

  void feed(std::string bytes, bool bytewise) {
    auto* p = reinterpret_cast<unsigned char*>(&bytes[0]);
    if (!bytewise) {
      device->process(p, static_cast<unsigned>(bytes.size()));
      return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      device->process(p + i, 1);
      line->clock_.advance(1ms);  // about one character at 9600 bit/s
      device->CheckTimeout();
    }
  }

  // One cycle as the host runs it: started past the 2-second guard, then
  // answers handed over when due and time-outs applied every millisecond
  // until the line is quiet. True when it published a record.
  bool cycle(bool bytewise = false) {
    const uint64_t published = line->published;
    QuietStdout quiet;
    device->last_round_time_ =
        boost::posix_time::second_clock::local_time() - boost::posix_time::seconds(10);
    device->RefreshStatus();
    for (int tick = 0; tick < 10000; ++tick) {
      while (line->answer_due()) feed(line->take_answer(), bytewise);
      device->CheckTimeout();
      if (!device->awaiting_answer() && !line->has_answer()) break;
      line->clock_.advance(1ms);
    }
    return line->published != published;
  }

  std::string record_vs(const sim::Model& model) const {
    const ravo36k_419_Data_t got = record_of(line->last_published);
    return record_difference(record_from_model(model, DATA_ID, got.update_time), got);
  }
  std::string record_vs_model() const { return record_vs(line->sim.model()); }

  std::shared_ptr<SimLine> line;
  std::unique_ptr<ravo36k_419> device = std::make_unique<ravo36k_419>();
};

TEST_P(FaultMatrix, CountsTheFaultAndRecovers) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle());
  ASSERT_EQ(record_vs_model(), "");
  const Counts before = failure_counts(device->counters());
  const sim::Model good = line->sim.model();

  bool published = false;
  for (unsigned i = 0; i < c.attempts; ++i) published = cycle(c.bytewise) || published;
  EXPECT_EQ(line->sim.cycle(), FAULTY_CYCLE + c.attempts - 1);
  EXPECT_EQ(moved(before, failure_counts(device->counters())), c.moves);
  EXPECT_EQ(published, c.cycle != Cycle::lost);
  if (c.cycle == Cycle::published) {
    EXPECT_EQ(record_vs_model(), "");
  }
  if (c.cycle == Cycle::stale) {
    sim::Model stale = line->sim.model();
    stale.rectifiers = good.rectifiers;
    EXPECT_NE(record_vs_model(), "");
    EXPECT_EQ(record_vs(stale), "");
  }
  const bool down = c.link == Link::down;
  EXPECT_EQ(device->link_state_, down ? 0 : 1);
  EXPECT_EQ(line->link_downs, down ? 1U : 0U);

  ASSERT_TRUE(cycle()) << "the next good cycle did not complete";
  EXPECT_EQ(record_vs_model(), "");
  EXPECT_EQ(device->link_state_, 1);
  EXPECT_EQ(line->link_ups, down ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

}  // namespace
