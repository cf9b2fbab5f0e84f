// What scan asks and how it sums up what answered.
#include "tools/scan_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ScanPlan, AddressListsAndVersions) {
  struct Case {
    const char* text;
    std::optional<Bytes> addresses;
  };
  const std::vector<Case> cases = {
      {"1-4", Bytes{1, 2, 3, 4}}, {"9,1-2,2", Bytes{9, 1, 2}}, {"0", Bytes{0}},
      {"255", Bytes{255}},        {"4-1", std::nullopt},       {"256", std::nullopt},
      {"1-", std::nullopt},       {"", std::nullopt},          {"1,,2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(scan::parse_addresses(c.text), c.addresses) << c.text;
  EXPECT_EQ(scan::parse_addresses("0-255")->size(), 256u);
  EXPECT_EQ(scan::parse_versions("20H,21h,20"), (Bytes{0x20, 0x21}));
  EXPECT_EQ(scan::parse_versions("2G"), std::nullopt);
  EXPECT_EQ(scan::parse_versions("120"), std::nullopt);
}

// The worst case is every command waited for in full: 32 addresses, two
// versions, two commands, each 18 characters out and 18 back at 9600 bit/s
// plus the time-out.
TEST(ScanPlan, WorstTimeCountsEveryCommand) {
  EXPECT_NEAR(scan::worst_seconds(32, 2, 9600, 300), 128 * (36 * 10.0 / 9600 + 0.3), 1e-9);
}

// One row per address and per different answer; probes without an answer
// add none.
TEST(ScanPlan, SystemsGroupTheAnswersOfEachAddress) {
  auto probe = [](uint8_t adr, uint8_t ver, uint8_t cid2, bool answered, uint8_t answer_adr,
                  uint8_t rtn = 0) {
    scan::Probe p;
    p.address = adr;
    p.ver = ver;
    p.cid2 = cid2;
    p.answered = answered;
    p.answer_ver = 0x21;
    p.answer_adr = answer_adr;
    p.answer_cid1 = 0x41;
    p.rtn = rtn;
    return p;
  };
  const std::vector<scan::Probe> probes = {
      probe(1, 0x20, 0x4F, true, 1),       probe(1, 0x20, 0x50, true, 1),
      probe(2, 0x20, 0x4F, false, 0),      probe(3, 0x20, 0x4F, true, 4),
      probe(3, 0x21, 0x50, true, 4, 0x01),
  };
  const std::vector<scan::System> found = scan::systems(probes);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].address, 1);
  EXPECT_EQ(found[0].answers.size(), 2u);
  EXPECT_TRUE(found[0].adr_matches());
  EXPECT_EQ(found[1].address, 3);
  EXPECT_FALSE(found[1].adr_matches());
  EXPECT_EQ(found[2].rtn, 0x01);
}

}  // namespace
