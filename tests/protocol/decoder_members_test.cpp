// The device's decoder members hand the right record part and factor on.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "device/ravo36k_419.h"
#include "tests/protocol/decoder_test_util.h"

namespace {

using namespace decoder_test;
using R = ravo36k_419_Data_t;
using Member = int (ravo36k_419::*)(const unsigned char*, int);

// Each route decodes the same bytes twice: through the device's member into device.data_, and
// through the plain decoder into a separate record whose target part is named here. If a member
// handed on another part, the two records would differ.
TEST(DecoderMembers, EachMemberDecodesIntoItsOwnPartOfTheRecord) {
  // A factor other than 1, so that the comparison can show a member that does not pass
  // dc_i_adjust_ on.
  const int32_t factor = 10;
  struct Route {
    const char* name;
    Member member;
    Decoder expected;
    std::string hex;
  };
  // One screen without DATAFLAG or screen count: 53.5, 12.5, then three lists of one value each
  // (5.0, 30.0 and a filler). Both 42_41 routes use it, so only the destination, dc or dc2, tells
  // them apart.
  const std::string analog = "00005642 00004841 01 0000A040 01 0000F041 01 20202020";
  const std::vector<Route> routes = {
      {"parse40_41", &ravo36k_419::parse40_41, protocol::parse40_41,
       "01" + repeat("00005C43", 4) + "00" + repeat("0000803F", 3)},
      {"parse40_43", &ravo36k_419::parse40_43, protocol::parse40_43, "00 03 0A0B0C"},
      {"parse40_44", &ravo36k_419::parse40_44, protocol::parse40_44,
       "02" + repeat("11121314 00 00", 2) + "313233"},
      {"parse41_41", &ravo36k_419::parse41_41, protocol::parse41_41,
       "00 00005642 02" + repeat("00004841 00", 2)},
      {"parse41_43", &ravo36k_419::parse41_43, protocol::parse41_43, "00 02 010203 01 04"},
      {"parse41_44", &ravo36k_419::parse41_44, protocol::parse41_44, "00 02 81 04 01020304"},
      {"parse42_41", &ravo36k_419::parse42_41,
       [&](R& rec, const unsigned char* d, int n, const Ctx& c) {
         return protocol::parse42_41(rec.dc, factor, d, n, c);
       },
       analog},
      {"parse42_41_2", &ravo36k_419::parse42_41_2,
       [&](R& rec, const unsigned char* d, int n, const Ctx& c) {
         return protocol::parse42_41(rec.dc2, factor, d, n, c);
       },
       analog},
      {"parse42_44", &ravo36k_419::parse42_44,
       [](R& rec, const unsigned char* d, int n, const Ctx& c) {
         return protocol::parse42_44(rec.dc, d, n, c);
       },
       "81 02 A1A2 01 C1"},
      {"parse42_44_2", &ravo36k_419::parse42_44_2,
       [](R& rec, const unsigned char* d, int n, const Ctx& c) {
         return protocol::parse42_44(rec.dc2, d, n, c);
       },
       "81 02 A1A2 01 C1"},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    ravo36k_419 device;
    device.dc_i_adjust_ = factor;
    // parse41_43 and parse41_44 walk this stored count, not the 02 in their answers. With 1 they
    // use up all their bytes; with 0 they would stop after two.
    device.data_.rc_count = 1;
    R expected{};
    expected.rc_count = 1;
    const std::vector<uint8_t> bytes = hex_bytes(route.hex);
    ExactBuffer buffer(bytes);
    std::ostringstream device_lines, expected_lines;
    device.set_diagnostics(device_lines);
    EXPECT_EQ((device.*route.member)(buffer.data.get(), buffer.len), buffer.len);
    EXPECT_EQ(decode_exact(route.expected, expected, bytes, {&expected_lines}), buffer.len);
    // The member's lines go to the device's stream, not to standard output.
    EXPECT_EQ(device_lines.str(), expected_lines.str());
    // Compares the whole record, so a stray write outside the expected part fails too.
    EXPECT_EQ(std::memcmp(&device.data_, &expected, sizeof expected), 0);
  }
}

}  // namespace
