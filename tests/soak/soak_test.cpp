// A long run over a lossy line, in process on a virtual clock: the device
// polls a simulated power system whose values change every few cycles; one
// answer in a hundred is lost and one in a hundred has a byte changed. Every
// record the device publishes must equal what the simulator's model holds,
// the line figures must add up, and resident memory must stay flat.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "device/ravo36k_419.h"
#include "protocol/decode_context.h"
#include "sim/scenario.h"
#include "tests/soak/model_changes.h"
#include "tests/soak/sim_line.h"
#include "tests/support/model_record.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#endif

#ifdef SOAK_UNDER_ASAN
// AddressSanitizer keeps freed memory in a quarantine of 256 MB; its filling
// up would be all the resident memory showed. A small one keeps it flat.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }
#endif

namespace {

using namespace std::chrono_literals;

constexpr uint32_t DATA_ID = 3;
constexpr long RSS_GROWTH_LIMIT_KIB = 4 * 1024;

long resident_kib() {
  long pages_total = 0, pages_resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int got = std::fscanf(f, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(f);
  return got == 2 ? pages_resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// The shipped system with its DC distribution behind a count byte, a second
// screen, and fillers sent as raw spaces.
void two_screens(sim::Model& m) {
  m.filler = sim::Filler::spaces;
  m.dc->count_byte = true;
  sim::DcScreen second = m.dc->screens.at(0);
  second.alarm = 1;
  second.alert_m = {0, 2, 0};
  second.alert_p = {1};
  second.p = {{0.0F, false}, {26.5F, true}, {3.0F, true}};
  m.dc->screens.push_back(second);
}

struct SoakCase {
  const char* name;
  void (*shape)(sim::Model&);  // may be null
  uint64_t answers;
  uint32_t seed;
};

void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

struct Figures {
  uint64_t answers = 0, dropped = 0, damaged = 0, checked = 0, mismatches = 0;
  std::string first_mismatch;
  long rss_at_tenth = -1, rss_at_end = -1;
};

class Soak : public ::testing::TestWithParam<SoakCase> {
 protected:
  void SetUp() override {
    const SoakCase& c = GetParam();
    Dice dice(c.seed);
    sim::Scenario sc = sim::load_scenario(std::string(RAVO_SIM_SCENARIO_DIR) + "/normal.json");
    if (c.shape) c.shape(sc.model);
    // From cycle 20 on the DC layout is settled; values change up to more
    // cycles than the run can reach.
    add_changes(sc, 20, static_cast<unsigned>(c.answers / 2), 5, dice);
    line = std::make_shared<SimLine>(std::move(sc));
    Json::Value config;
    ASSERT_TRUE(Json::Reader().parse(R"({"appSetting": {"has_dc": "1"}})", config));
    device->Init(line, DATA_ID, config);
  }

  // Starts the next cycle the way the host's loop does: time passes (and an
  // answer that never came times out), and the 2-second guard is behind us.
  void refresh() {
    line->clock_.advance(1000ms);
    device->last_round_time_ =
        boost::posix_time::second_clock::local_time() - boost::posix_time::seconds(10);
    device->RefreshStatus();
  }

  void check_record(Figures& f) {
    ++f.checked;
    const ravo36k_419_Data_t got = record_of(line->last_published);
    const std::string diff =
        record_difference(record_from_model(line->sim.model(), DATA_ID, got.update_time), got);
    if (diff.empty()) return;
    if (f.mismatches++ == 0)
      f.first_mismatch = "cycle " + std::to_string(line->sim.cycle()) + ": " + diff;
  }

  Figures run(uint64_t answers, uint32_t seed) {
    Dice dice(seed ^ 0x5eedU);
    Figures f;
    device->set_diagnostics(quiet);
    uint64_t published = 0;
    int idle = 0;  // host loop turns without an answer on the line
    while (f.answers < answers) {
      if (!line->has_answer()) {
        if (++idle > 10) break;
        refresh();
        continue;
      }
      idle = 0;
      std::string a = line->take_answer();
      if (++f.answers == answers / 10) f.rss_at_tenth = resident_kib();
      line->clock_.advance(20ms);
      const unsigned fate = dice.below(100);
      if (fate == 0) {
        ++f.dropped;
        continue;
      }
      if (fate == 1) {
        a[dice.below(static_cast<unsigned>(a.size()))] ^= static_cast<char>(1 + dice.below(255));
        ++f.damaged;
      }
      device->process(reinterpret_cast<unsigned char*>(&a[0]), static_cast<unsigned>(a.size()));
      if (line->published != published) {
        published = line->published;
        check_record(f);
      }
    }
    f.rss_at_end = resident_kib();
    return f;
  }

  std::shared_ptr<SimLine> line;
  protocol::DiscardStream quiet;  // the driver's lines are not under test here
  std::unique_ptr<ravo36k_419> device = std::make_unique<ravo36k_419>();
};

TEST_P(Soak, EveryRecordEqualsTheModelOverALossyLine) {
  const SoakCase& c = GetParam();
  const auto started = std::chrono::steady_clock::now();
  const Figures f = run(c.answers, c.seed);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const LineCounters& n = device->counters();

  std::printf(
      "soak %s: %llu answers (%llu dropped, %llu damaged), %llu records checked, %llu time-outs, "
      "link down %llu times, %.1f s, resident %ld KiB at 10 %% and %ld KiB at the end\n",
      c.name, static_cast<unsigned long long>(f.answers),
      static_cast<unsigned long long>(f.dropped), static_cast<unsigned long long>(f.damaged),
      static_cast<unsigned long long>(f.checked), static_cast<unsigned long long>(n.timeouts),
      static_cast<unsigned long long>(line->link_downs), seconds, f.rss_at_tenth, f.rss_at_end);

  ASSERT_EQ(f.answers, c.answers) << "the device stopped polling";
  EXPECT_EQ(f.mismatches, 0U) << f.first_mismatch;
  EXPECT_GT(f.checked, c.answers / 4);

  // Each command was answered or timed out, but for the one still awaited.
  EXPECT_EQ(n.answers_accepted + n.timeouts + (device->awaiting_answer() ? 1 : 0), n.frames_sent);
  EXPECT_EQ(n.frames_sent, line->sim.stats().commands);
  EXPECT_GE(n.answers_accepted, f.answers - f.dropped - f.damaged);
  EXPECT_GE(n.timeouts, f.dropped);
  EXPECT_GT(n.rejections(), 0U);
  EXPECT_EQ(n.superseded, 0U);

  EXPECT_EQ(n.completed_cycles, line->published);
  EXPECT_EQ(line->saved, line->published);
  EXPECT_TRUE(line->saved_as_published);
  EXPECT_LE(line->link_downs, line->link_ups + 1);

  ASSERT_GT(f.rss_at_tenth, 0);
  EXPECT_LT(f.rss_at_end - f.rss_at_tenth, RSS_GROWTH_LIMIT_KIB) << "resident memory grew";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Soak,
                         ::testing::Values(SoakCase{"normal", nullptr, 100000, 1},
                                           SoakCase{"two_screens", two_screens, 20000, 2}),
                         [](const ::testing::TestParamInfo<SoakCase>& i) { return i.param.name; });

}  // namespace
