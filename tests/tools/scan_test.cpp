// ravo36k scan without a terminal: the address and version lists as typed,
// and whole scans of simulated systems carried over an in-memory line.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/frame_codec.h"
#include "host/line_port.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "tools/scan/scan_probe.h"
#include "tools/scan/scan_report.h"
#include "tools/scan/scan_targets.h"

namespace {

TEST(ScanTargets, AddressListsAndBytes) {
  const struct {
    const char* text;
    std::vector<uint8_t> addresses;
  } lists[] = {
      {"1-4", {1, 2, 3, 4}},
      {"1,3,7-9", {1, 3, 7, 8, 9}},
      {"9,7-9,1,0x01,02H", {1, 2, 7, 8, 9}},  // sorted, each once, in any notation
      {"255", {255}},
      {"0-0", {0}},
  };
  for (const auto& c : lists) EXPECT_EQ(parse_address_list(c.text), c.addresses) << c.text;
  // A range that ends at 255 is where an 8-bit loop counter would wrap round, so the count has to
  // show that all 256 values came out.
  EXPECT_EQ(parse_address_list("0-255").size(), 256u);

  // The reasons are compared whole, so a change of wording has to be made here too. The text
  // splits at its first dash: "1-2-3" leaves "2-3" as the end of the range, and "-3" leaves an
  // empty start.
  const struct {
    const char* text;
    const char* reason;
  } bad[] = {
      {"", "empty address in \"\""},
      {"1,,3", "empty address in \"1,,3\""},
      {"9-2", "address range \"9-2\" ends before it starts"},
      {"256", "address \"256\" is not a number from 0 to 255"},
      {"1-300", "address \"300\" is not a number from 0 to 255"},
      {"1-", "address \"\" is not a number from 0 to 255"},
      {"-3", "address \"\" is not a number from 0 to 255"},
      {"one", "address \"one\" is not a number from 0 to 255"},
      {"1-2-3", "address \"2-3\" is not a number from 0 to 255"},
  };
  for (const auto& c : bad) {
    try {
      parse_address_list(c.text);
      // Reached when the bad text was taken without an exception; one of another type is not
      // caught here and fails the test as well.
      ADD_FAILURE() << c.text << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }

  // Unlike the address list this one keeps the order typed. 33 is 21H again in decimal, so it is
  // dropped and two values remain.
  EXPECT_EQ(parse_byte_list("21H,20H,33"), (std::vector<uint8_t>{0x21, 0x20}));
  EXPECT_THROW(parse_byte_list("20H,"), std::invalid_argument);
  // Digits alone are decimal, while a trailing H or a leading 0x makes them hexadecimal: "32" and
  // "20H" are the same byte. Hexadecimal digits without either mark are refused, as in "1e2".
  const struct {
    const char* text;
    int value;  // -1: refused
  } bytes[] = {{"20H", 0x20}, {"4fh", 0x4F}, {"0x2A", 0x2A}, {"32", 32},  {"255", 255},
               {"FFH", 255},  {"100H", -1},  {"256", -1},    {"H", -1},   {"0x", -1},
               {"20 ", -1},   {"-1", -1},    {"2G", -1},     {"1e2", -1}, {"", -1}};
  for (const auto& c : bytes) {
    const auto b = parse_byte(c.text);
    // A refusal becomes -1, which lies outside the range of a byte and so cannot be mistaken for a
    // parsed value.
    EXPECT_EQ(b ? *b : -1, c.value) << c.text;
  }
}

// A line shared by simulated systems; answers are there at once, whatever
// delay they ask for. Every frame written is kept.
class SimulatedLine : public LinePort {
 public:
  // The systems are named s0, s1 and so on by their place in the list, and their answers to a
  // shared command come in that order too.
  explicit SimulatedLine(const std::vector<std::string>& scenarios) {
    for (std::size_t i = 0; i < scenarios.size(); ++i)
      systems_.emplace_back(sim::parse_scenario(scenarios[i], "s" + std::to_string(i)));
  }
  // Each system is fed the same bytes, as on a shared bus, and decides by itself whether to
  // answer. What they send is joined in pending_ for read_some to hand out.
  void write_all(const unsigned char* bytes, std::size_t len) override {
    // One entry per call, so the tests can count commands by the size of this list as long as each
    // frame is written in one call.
    written.emplace_back(reinterpret_cast<const char*>(bytes), len);
    for (sim::Simulator& s : systems_)
      for (const sim::Write& w : s.feed(bytes, len)) pending_ += w.bytes;
    pending_ += extra;
  }
  // Takes at most cap bytes off the front and returns 0 on an empty line instead of blocking; the
  // rest stays for the next call.
  std::size_t read_some(unsigned char* buf, std::size_t cap) override {
    const std::size_t n = std::min(cap, pending_.size());
    pending_.copy(reinterpret_cast<char*>(buf), n);
    pending_.erase(0, n);
    return n;
  }
  // The time-out is ignored: with nothing pending no answer can come any more, so silent addresses
  // cost the tests no waiting.
  bool wait_readable(int) override { return !pending_.empty(); }
  // Puts bytes on the line without a command, as an answer that comes late would.
  void arrive(const std::string& bytes) { pending_ += bytes; }

  std::vector<std::string> written;
  std::string extra;  // sent after every command too

 private:
  std::vector<sim::Simulator> systems_;
  std::string pending_;
};

// Address 1 is plain, 3 speaks version 33 (21H) and refuses others where it checks them, 5 answers
// under a wrong address and 7 with a bad checksum. The even addresses between them stay silent.
const std::vector<std::string> THREE_SYSTEMS = {
    R"({"address": 1})",
    R"({"address": 3, "version": 33, "check_version": true})",
    R"({"address": 5, "faults": [{"fault": "wrong_adr"}]})",
    R"({"address": 7, "faults": [{"fault": "bad_chksum"}]})",
};

// Two versions and two commands make four frames for each address given here.
ScanPlan plan_of(std::vector<uint8_t> addresses) {
  ScanPlan p;
  p.addresses = std::move(addresses);
  p.versions = {0x20, 0x21};
  return p;
}

TEST(Scan, FindsEachSystemWithItsVersionAndAddress) {
  SimulatedLine line(THREE_SYSTEMS);
  const ScanPlan plan = plan_of({1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<std::size_t> progress;
  const ScanResult r = run_scan(
      line, plan, [&](const ScanResult& so_far) { progress.push_back(so_far.addresses_done); });

  // Nothing but 4FH and 50H went out, to every address in every version.
  ASSERT_EQ(line.written.size(), 8u * 2 * 2);
  for (std::size_t i = 0; i < line.written.size(); ++i) {
    // The address changes slowest and the command fastest. Frame 5, for example, gives address 1 +
    // 5/4 = 2, version 20H as 5/2 is even, and command 50H as 5 is odd.
    const uint8_t address = static_cast<uint8_t>(1 + i / 4);
    const uint8_t ver = i / 2 % 2 ? 0x21 : 0x20;
    const uint8_t cid2 = i % 2 ? 0x50 : 0x4F;
    EXPECT_EQ(line.written[i], frame::encode(ver, address, 0x40, cid2, nullptr, 0)) << i;
  }
  // Silent addresses are reported as done too, so there are eight steps although four systems
  // answer.
  EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(r.interrupted);

  // Silent addresses get no rows. System 3 answers 4FH normally in either version but 50H in 20H
  // with a VER error, which is why its summary names 21H alone.
  EXPECT_EQ(scan_table(r),
            "ADR       sent CID2  VER  CID1  RTN  meaning               ADR in answer\n"
            "1 (01H)   20H  4FH   20H  40H   00H  normal                01H matches\n"
            "1 (01H)   20H  50H   20H  40H   00H  normal                01H matches\n"
            "1 (01H)   21H  4FH   20H  40H   00H  normal                01H matches\n"
            "1 (01H)   21H  50H   20H  40H   00H  normal                01H matches\n"
            "3 (03H)   20H  4FH   21H  40H   00H  normal                03H matches\n"
            "3 (03H)   20H  50H   21H  40H   01H  VER error             03H matches\n"
            "3 (03H)   21H  4FH   21H  40H   00H  normal                03H matches\n"
            "3 (03H)   21H  50H   21H  40H   00H  normal                03H matches\n"
            "5 (05H)   20H  4FH   20H  40H   00H  normal                06H does not match\n"
            "5 (05H)   20H  50H   20H  40H   00H  normal                06H does not match\n"
            "5 (05H)   21H  4FH   20H  40H   00H  normal                06H does not match\n"
            "5 (05H)   21H  50H   20H  40H   00H  normal                06H does not match\n"
            "7 (07H)   20H  4FH   a frame rejected (CHKSUM)\n"
            "7 (07H)   20H  50H   a frame rejected (CHKSUM)\n"
            "7 (07H)   21H  4FH   a frame rejected (CHKSUM)\n"
            "7 (07H)   21H  50H   a frame rejected (CHKSUM)\n"
            "4 addresses answered:\n"
            "  address 1 (01H): VER 20H, answers 50H in VER 20H, 21H\n"
            "  address 3 (03H): VER 21H, answers 50H in VER 21H\n"
            "  address 5 (05H): VER 20H, answers as ADR 06H, not the one asked, answers 50H in "
            "VER 20H, 21H\n"
            "  address 7 (07H): answers, but no answer passed the frame checks\n");

  const Json::Value j = scan_json(r, plan, "/dev/ttyX");
  // Four systems heard, with four commands each.
  EXPECT_EQ(j["answers"].size(), 16u);
  ASSERT_EQ(j["systems"].size(), 4u);
  const struct {
    int address;
    bool readable;
    int ver, adr;
    bool matches;
  } want[] = {{1, true, 0x20, 1, true},
              {3, true, 0x21, 3, true},
              {5, true, 0x20, 6, false},
              {7, false, 0, 0, false}};
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    const Json::Value& s = j["systems"][i];
    EXPECT_EQ(s["address"].asInt(), want[i].address);
    EXPECT_EQ(s["readable"].asBool(), want[i].readable);
    // Without a readable frame there is no version to give, so the member has to be absent, and
    // the zeros in the table are not compared.
    if (!want[i].readable) {
      EXPECT_FALSE(s.isMember("ver"));
      continue;
    }
    EXPECT_EQ(s["ver"].asInt(), want[i].ver);
    EXPECT_EQ(s["adr"].asInt(), want[i].adr);
    EXPECT_EQ(s["adr_matches"].asBool(), want[i].matches);
  }
  // Answers are numbered over the heard addresses: 0 to 3 belong to address 1 and 4 to 7 to
  // address 3, so 5 is its 50H in 20H. Likewise 12 is the first of address 7.
  EXPECT_EQ(j["answers"][5]["rtn_meaning"].asString(), "VER error");
  EXPECT_EQ(j["answers"][12]["rejected"].asString(), "CHKSUM");
}

// Bytes that never make a frame (a wrong line speed) are told apart from
// silence, and do not make a system.
TEST(Scan, NoiseIsNotASystem) {
  // With no system on the line, the extra bytes are all that follows a command.
  SimulatedLine line({});
  line.extra = "\xF0\x0F\x7E\x12\xFF";
  ScanPlan plan = plan_of({9});
  plan.versions = {0x20};
  const ScanResult r = run_scan(line, plan);
  // Both commands count as heard, although neither brought a frame.
  ASSERT_EQ(r.heard.size(), 2u);
  EXPECT_FALSE(r.heard[0].frame);
  EXPECT_TRUE(r.systems.empty());
  EXPECT_EQ(scan_table(r),
            "ADR       sent CID2  VER  CID1  RTN  meaning               ADR in answer\n"
            "9 (09H)   20H  4FH   5 bytes that make no frame (speed or parity?)\n"
            "9 (09H)   20H  50H   5 bytes that make no frame (speed or parity?)\n"
            "nothing answered\n");
}

// An answer left on the line from before (a late one) is not taken for the
// answer to the next command.
TEST(Scan, DropsWhatWasOnTheLineBefore) {
  SimulatedLine line({R"({"address": 2})"});
  // A well-formed frame from the right address, differing from the real answer in its version: 21H
  // here, 20H from the system. The version read below therefore tells which of the two was taken.
  line.arrive(frame::encode(0x21, 2, 0x40, 0x00, nullptr, 0));
  const ProbeResult p = probe(line, 0x20, 2, 0x40, 0x4F, 100);
  ASSERT_TRUE(p.readable());
  EXPECT_EQ(p.ver, 0x20);
}

TEST(Scan, StopsBetweenCommands) {
  SimulatedLine line({R"({"address": 1})"});
  // Set before the scan begins, so not even the first command may go out. The type is the one a
  // signal handler may write to.
  volatile std::sig_atomic_t stop = 1;
  // The empty braces pass no progress function, which run_scan has to put up with.
  const ScanResult r = run_scan(line, plan_of({1, 2}), {}, &stop);
  EXPECT_TRUE(r.interrupted);
  EXPECT_TRUE(line.written.empty());
  EXPECT_EQ(r.addresses_done, 0u);
}

TEST(Scan, LongestTimeCountsEveryCommandAndTimeOut) {
  ScanPlan p = plan_of({1, 2, 3});
  p.timeout_ms = 300;
  // 12 commands of 18 characters and answers as long at 9600 bit/s 8N1,
  // and 300 ms each; with parity 11 bits a character.
  EXPECT_NEAR(scan_seconds_at_most(p, 9600, 10), 12 * (36 * 10 / 9600.0 + 0.3), 1e-9);
  EXPECT_NEAR(scan_seconds_at_most(p, 9600, 11), 12 * (36 * 11 / 9600.0 + 0.3), 1e-9);
}

}  // namespace
