// The fault matrix (tests/support/fault_cases.h) in process, on a virtual
// clock that puts the time-outs exactly where they are due, with a host loop
// that does what the tool's runtime does. For each fault: the counters that
// move (and no other), which simulator cycles published a record, the link
// changes, and every byte of every record against the simulator's model.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/ravo36k_419.h"
#include "protocol/decode_context.h"
#include "sim/scenario.h"
#include "tests/soak/sim_line.h"
#include "tests/support/fault_cases.h"
#include "tests/support/model_record.h"

namespace {

using namespace std::chrono_literals;
using namespace fault_matrix;

constexpr uint32_t DATA_ID = 4;

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
 protected:
  struct Report {
    unsigned cycle;  // the simulator's
    ravo36k_419_Data_t record;
    Counts counts;
    std::vector<std::string> link;  // changes since the report before
  };

  void SetUp() override {
    scenario =
        sim::parse_scenario(fault_scenario(GetParam(), RAVO_SIM_SCENARIO_DIR), GetParam().name);
    line = std::make_shared<SimLine>(scenario);
    Json::Value config;
    ASSERT_TRUE(Json::Reader().parse(R"({"appSetting": {"has_dc": "1"}})", config));
    device->Init(line, DATA_ID, config);
  }

  void feed(std::string bytes) {
    auto* p = reinterpret_cast<unsigned char*>(&bytes[0]);
    if (!GetParam().bytewise) {
      device->process(p, static_cast<unsigned>(bytes.size()));
      return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      device->process(p + i, 1);
      line->clock_.advance(1ms);  // about one character at 9600 bit/s
      device->CheckTimeout();
    }
  }

  // The host's loop, a millisecond a turn: time-outs applied, the line
  // offered (past the 2-second guard, which runs on the wall clock), answers
  // handed over when due, until `n` records are out or a minute has passed.
  std::vector<Report> run(std::size_t n) {
    std::vector<Report> reports;
    device->set_diagnostics(quiet);
    uint64_t downs = 0, ups = 0;
    for (int tick = 0; tick < 60000 && reports.size() < n; ++tick) {
      device->CheckTimeout();
      if (!device->awaiting_answer()) {
        device->last_round_time_ =
            boost::posix_time::second_clock::local_time() - boost::posix_time::seconds(10);
        device->RefreshStatus();
      }
      while (line->answer_due() && reports.size() < n) {
        const uint64_t published = line->published;
        feed(line->take_answer());
        if (line->published == published) continue;
        Report r{line->sim.cycle(),
                 record_of(line->last_published),
                 failure_counts(device->counters()),
                 {}};
        for (; downs < line->link_downs; ++downs) r.link.push_back("down");
        for (; ups < line->link_ups; ++ups) r.link.push_back("up");
        reports.push_back(r);
      }
      line->clock_.advance(1ms);
    }
    return reports;
  }

  sim::Scenario scenario;
  std::shared_ptr<SimLine> line;
  protocol::DiscardStream quiet;  // the driver's lines are not under test here
  std::unique_ptr<ravo36k_419> device = std::make_unique<ravo36k_419>();
};

TEST_P(FaultMatrix, CountsTheFaultAndRecovers) {
  const FaultCase& c = GetParam();
  const std::vector<unsigned> cycles = record_cycles(c);
  const std::vector<Report> reports = run(cycles.size());
  ASSERT_EQ(reports.size(), cycles.size());
  for (std::size_t k = 0; k < reports.size(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k + 1));
    const Report& r = reports[k];
    EXPECT_EQ(r.cycle, cycles[k]);
    const sim::Model want = expected_model(scenario, c, cycles[k]);
    EXPECT_EQ(record_difference(record_from_model(want, DATA_ID, r.record.update_time), r.record),
              "");
    EXPECT_EQ(r.link, expected_link_changes(c, k));
  }
  EXPECT_EQ(moved(reports[AFTER_FAULT - 1].counts, reports[AFTER_FAULT].counts), c.moves);
  EXPECT_EQ(device->link_state_, 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(FAULT_CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

}  // namespace
