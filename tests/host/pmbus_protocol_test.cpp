/*
 * Drives the PMBus frame layer through a recording controller whose clock the tests advance by
 * hand, so time-outs and gaps are checked to the millisecond. A command goes out to ctl->sent at
 * once or waits while the line is busy; bytes passed to feed end as an answer in ProbeDevice, as
 * an error call, or only as a count. Elapsed time is acted on when CheckTimeout or RefreshStatus
 * is called, so tests that advance the clock call one of them afterwards.
 */
#include "host/pmbus_protocol.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/frames.h"
#include "tests/support/recording_controller.h"

namespace {

// A frame layer that records every delivered answer as hex.
class ProbeDevice : public PMBusProtocol {
 public:
  int process_payload() override {
    // LENID stands in bytes 4 and 5, low byte first, and counts hex characters, two to a byte. A
    // LENID of 4 therefore means 2 info bytes after the 6 header bytes, 8 in all.
    const unsigned lenid = frame_[4] | frame_[5] << 8;
    delivered.emplace_back(reinterpret_cast<const char*>(frame_), 6 + lenid / 2);
    return 0;
  }
  int process_error() override {
    ++errors;
    return 0;
  }
  int DeviceIoControl(int, const void*, int, void*, int, int&) override { return 0; }
  std::vector<std::string> delivered;
  int errors = 0;
};

class PMBusProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Json::Value config;
    config["address"] = 3;
    dev.Init(ctl, 7, config);
  }
  void feed(const std::string& bytes) {
    // process takes a pointer to non-const bytes, so it gets a copy and the caller's string stays
    // as it was.
    std::string copy = bytes;
    dev.process(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()));
  }
  std::shared_ptr<RecordingController> ctl = std::make_shared<RecordingController>();
  ProbeDevice dev;
};

TEST_F(PMBusProtocolTest, FramesCommandsWithVersionAndAddress) {
  const unsigned char info[] = {0x01};
  dev.write_pmbus_cmd(0x40, 0x41, info, 1);
  ASSERT_EQ(ctl->sent.size(), 1u);
  // After the tilde come version 20, address 03, CID1 40, CID2 41 and LENGTH E002: one info byte
  // is two characters, so LENID is 002, and E is its check digit (2 + 14 = 16).
  EXPECT_EQ(ctl->sent[0].bytes.substr(0, 13), "~20034041E002");
  EXPECT_EQ(dev.counters().frames_sent, 1u);
}

TEST_F(PMBusProtocolTest, DeliversTheAwaitedAnswer) {
  dev.write_pmbus_cmd(0x41, 0x41);
  feed(answer_frame(0x41, {0x00, 0xAB}, 3));
  ASSERT_EQ(dev.delivered.size(), 1u);
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
  EXPECT_EQ(dev.delivered[0], std::string("\x20\x03\x41\x00\x04\x00\x00\xAB", 8));
  EXPECT_EQ(dev.counters().answers_accepted, 1u);
  EXPECT_FALSE(dev.awaiting_answer());
}

TEST_F(PMBusProtocolTest, ErrorAnswerIsDeliveredWithoutInfo) {
  dev.write_pmbus_cmd(0x41, 0x41);
  feed(answer_frame(0x41, {0x00, 0xAB}, 3, 0x04));
  ASSERT_EQ(dev.delivered.size(), 1u);
  // The fourth byte is the return code 4, and LENID is 0, so only the six header bytes are kept.
  EXPECT_EQ(dev.delivered[0], std::string("\x20\x03\x41\x04\x00\x00", 6));
  EXPECT_EQ(dev.counters().rtn[4], 1u);
}

TEST_F(PMBusProtocolTest, RejectionsCountPerKind) {
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t LineCounters::*counter;
  };
  std::string bad_sum = answer_frame(0x41, {0x00}, 3);
  // The last character is the CR, so the one before it is the final CHKSUM digit. Swapping it for
  // '0', or for '1' if it is '0' already, is sure to change it.
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  const std::vector<Case> cases = {
      {"wrong ADR", answer_frame(0x41, {0x00}, 4), &LineCounters::wrong_adr},
      {"unexpected CID1", answer_frame(0x42, {0x00}, 3), &LineCounters::unexpected_cid1},
      {"CHKSUM", bad_sum, &LineCounters::chksum},
      {"noise", "garbage", &LineCounters::noise},
  };
  for (const auto& c : cases) {
    dev.write_pmbus_cmd(0x41, 0x41);
    // One device serves all the cases and its counts run on, so each case compares with values
    // read just before its bytes arrive.
    const uint64_t before = dev.counters().*c.counter;
    const int errors = dev.errors;
    feed(c.bytes);
    EXPECT_EQ(dev.counters().*c.counter, before + 1) << c.what;
    EXPECT_EQ(dev.errors, errors + 1) << c.what;
    EXPECT_TRUE(dev.delivered.empty()) << c.what;
    ctl->clock_.advance(std::chrono::seconds(2));
    dev.CheckTimeout();
  }
}

TEST_F(PMBusProtocolTest, NewerCommandWaitsAndOlderAnswerIsNotDelivered) {
  dev.write_pmbus_cmd(0x41, 0x41);
  dev.write_pmbus_cmd(0x41, 0x4E);  // waits: the line is busy
  EXPECT_EQ(ctl->commands(), std::vector<std::string>{"41/41"});
  feed(answer_frame(0x41, {0x00, 0x11}, 3));  // the older answer
  EXPECT_TRUE(dev.delivered.empty());
  EXPECT_EQ(dev.counters().superseded, 1u);
  EXPECT_EQ(ctl->commands(), (std::vector<std::string>{"41/41", "41/4E"}));
  // Both commands carry CID1 41, so the two answers are told apart by order alone: the first
  // belongs to the superseded command, this one to the command sent after it.
  feed(answer_frame(0x41, {}, 3));
  EXPECT_EQ(dev.delivered.size(), 1u);
}

TEST_F(PMBusProtocolTest, QueuedCommandGoesOutWhenTheOlderTimesOutAndTheLineIsQuiet) {
  dev.write_pmbus_cmd(0x41, 0x41);
  dev.write_pmbus_cmd(0x42, 0x48);
  // The wait for an answer is 1 s: nothing at 999 ms, a time-out at 1000 ms.
  ctl->clock_.advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(dev.CheckTimeout());
  ctl->clock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(dev.CheckTimeout());
  EXPECT_EQ(ctl->commands(), std::vector<std::string>{"41/41"});
  ctl->clock_.advance(std::chrono::milliseconds(500));  // the quiet gap
  // False means only that no time-out was found; the same call sends the waiting command, because
  // the gap has just ended.
  EXPECT_FALSE(dev.CheckTimeout());
  EXPECT_EQ(ctl->commands(), (std::vector<std::string>{"41/41", "42/48"}));
}

// An answer later than its time-out must not be taken for the answer to the
// next command, the same command of the next cycle above all.
TEST_F(PMBusProtocolTest, LateAnswerInTheQuietGapIsCountedAndDropped) {
  const std::string answer = answer_frame(0x41, {0x00, 0x11}, 3);
  dev.write_pmbus_cmd(0x41, 0x41);
  ctl->clock_.advance(std::chrono::seconds(1));
  EXPECT_FALSE(dev.RefreshStatus());  // times out, then keeps the line
  EXPECT_TRUE(dev.in_quiet_gap());
  ctl->clock_.advance(std::chrono::milliseconds(300));
  feed(answer.substr(0, 10));
  // Counted from the time-out, the 500 ms gap would be over by now; the bytes at 300 ms started it
  // anew, so the rest still falls inside it.
  ctl->clock_.advance(std::chrono::milliseconds(400));  // 700 ms after the time-out
  feed(answer.substr(10));
  ctl->clock_.advance(std::chrono::milliseconds(499));  // the gap counts from the last byte
  dev.write_pmbus_cmd(0x41, 0x41);                      // waits for the quiet line
  EXPECT_FALSE(dev.RefreshStatus());
  EXPECT_EQ(ctl->commands(), std::vector<std::string>{"41/41"});
  ctl->clock_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(dev.RefreshStatus());  // the waiting command went out
  EXPECT_EQ(ctl->commands(), (std::vector<std::string>{"41/41", "41/41"}));
  feed(answer);
  EXPECT_EQ(dev.delivered.size(), 1u);
  EXPECT_EQ(dev.counters().late, 1u);  // one gap, however many reads
  // The late answer is the only rejection; the time-out before it is not counted among them.
  EXPECT_EQ(dev.counters().rejections(), 1u);
  EXPECT_EQ(dev.counters().superseded, 0u);
}

TEST_F(PMBusProtocolTest, QuietGapIsASetting) {
  struct Case {
    const char* key;
    unsigned value;
    int gap_ms;
  };
  // With only byte_timeout_ms set, the gap takes that value; quiet_gap_ms sets it directly, and 0
  // frees the line as soon as the time-out is found.
  for (const Case& c : {Case{"byte_timeout_ms", 200, 200}, Case{"quiet_gap_ms", 50, 50},
                        Case{"quiet_gap_ms", 0, 0}}) {
    SCOPED_TRACE(c.key + std::string(" ") + std::to_string(c.value));
    auto ctl2 = std::make_shared<RecordingController>();
    ProbeDevice d;
    Json::Value config;
    config[c.key] = c.value;
    d.Init(ctl2, 7, config);
    d.write_pmbus_cmd(0x41, 0x41);
    ctl2->clock_.advance(std::chrono::seconds(1));
    EXPECT_TRUE(d.CheckTimeout());
    // Without a gap there is no last millisecond to test, and gap_ms - 1 would turn the clock
    // back.
    if (c.gap_ms > 0) {
      ctl2->clock_.advance(std::chrono::milliseconds(c.gap_ms - 1));
      EXPECT_FALSE(d.RefreshStatus());
      ctl2->clock_.advance(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(d.RefreshStatus());
  }
}

TEST_F(PMBusProtocolTest, RefreshStatusFollowsTheAwaitedAnswerAndTheirTimeouts) {
  EXPECT_TRUE(dev.RefreshStatus());
  dev.write_pmbus_cmd(0x41, 0x41);
  EXPECT_FALSE(dev.RefreshStatus());
  // A byte arrived: now the gap between bytes counts, 0.5 s.
  ctl->clock_.advance(std::chrono::milliseconds(900));
  // These bytes arrive 900 ms after the command, within the 1 s allowed. From here the limit is
  // 500 ms after the last byte, so the wait ends at 1400 ms and not at 1000 ms.
  feed("~2003");
  ctl->clock_.advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(dev.RefreshStatus());
  ctl->clock_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(dev.RefreshStatus());  // timed out; the line settles first
  EXPECT_EQ(dev.counters().timeouts, 1u);
  ctl->clock_.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(dev.RefreshStatus());
}

TEST_F(PMBusProtocolTest, ThreeTimeoutsInARowTakeTheLinkDown) {
  // The link starts as up, so that the third time-out has a change to report.
  dev.link_state_ = 1;
  for (int i = 0; i < 3; ++i) {
    dev.write_pmbus_cmd(0x41, 0x41);
    ctl->clock_.advance(std::chrono::seconds(1));
    EXPECT_TRUE(dev.CheckTimeout());
    // Letting the gap pass in each round frees the line, so the next command goes out at once and
    // its own 1 s starts then.
    ctl->clock_.advance(std::chrono::milliseconds(500));  // the quiet gap
    EXPECT_FALSE(dev.CheckTimeout());
  }
  EXPECT_EQ(dev.link_state_, 0);
  // One entry for three time-outs: the controller hears of the change, not of each failure.
  EXPECT_EQ(ctl->link_changes, std::vector<bool>{false});
  EXPECT_TRUE(dev.IsStalled());
  // A completed cycle sets link_state_ back; the next answer reports the link up.
  dev.write_pmbus_cmd(0x41, 0x41);
  dev.link_state_ = 1;
  feed(answer_frame(0x41, {}, 3));
  EXPECT_EQ(ctl->link_changes, (std::vector<bool>{false, true}));
}

TEST_F(PMBusProtocolTest, ClosedPortSendsNothingAndRefusesToStart) {
  ctl->port_opens = false;
  dev.OpenPort();
  EXPECT_FALSE(dev.RefreshStatus());
  dev.write_pmbus_cmd(0x41, 0x41);
  // The command is not sent, and RefreshStatus above already gave false although no answer was
  // awaited.
  EXPECT_TRUE(ctl->sent.empty());
}

TEST_F(PMBusProtocolTest, UnsolicitedAnswerIsCounted) {
  // The frame is well formed and bears the right address, but no command was written, so no answer
  // is awaited and it is only counted.
  feed(answer_frame(0x41, {}, 3));
  EXPECT_EQ(dev.counters().unsolicited, 1u);
  EXPECT_TRUE(dev.delivered.empty());
}

}  // namespace
