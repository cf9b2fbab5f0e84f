// DeviceIoControl: the three control commands, what they leave behind, and
// the result query.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"

namespace {

// Neither value is one that the tests expect the device to write, so finding it after a call means
// the output was left alone.
constexpr int UNTOUCHED_LEN = 99;
constexpr unsigned char UNTOUCHED_BYTE = 0xAA;

// Sends control requests to a device on a recording controller. The checks read the frames sent,
// the output buffer and the device's own state fields.
class ControlTest : public DeviceFixture {
 protected:
  void SetUp() override { init(); }

  // A new device, as after start-up: no command awaits an answer.
  void restart() {
    // The new controller starts with no recorded frames or open calls, so each table case counts
    // from its own start.
    controller = std::make_shared<RecordingController>();
    device.reset(new ravo36k_419());
    init();
  }

  // Sends `in` from a buffer of exactly its size, so a read past it is caught.
  int control(int code, const std::string& in, int out_size = 4) {
    std::vector<char> request(in.begin(), in.end());
    // The buffer holds 8 bytes whatever out_size says, so out_untouched() would also notice a
    // write beyond the announced size.
    out.assign(8, UNTOUCHED_BYTE);
    out_len = UNTOUCHED_LEN;
    return device->DeviceIoControl(code, request.data(), static_cast<int>(request.size()),
                                   out.data(), out_size, out_len);
  }

  int32_t out_int() const {
    int32_t v;
    std::memcpy(&v, out.data(), sizeof v);
    return v;
  }
  bool out_untouched() const { return out == std::vector<unsigned char>(8, UNTOUCHED_BYTE); }

  // -1 while no answer has been taken for the last command, 1 after.
  int32_t query() {
    // Does not go through control(), so out and out_len still belong to the command under test.
    unsigned char buf[4];
    int len = UNTOUCHED_LEN;
    EXPECT_EQ(device->DeviceIoControl(0, nullptr, 0, buf, sizeof buf, len), 0);
    EXPECT_EQ(len, 4);
    int32_t v;
    std::memcpy(&v, buf, sizeof v);
    return v;
  }

  // "CID1/CID2 INFO" of every frame sent.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    char head[8];
    for (const SentFrame& f : controller->sent) {
      std::snprintf(head, sizeof head, "%02X/%02X", f.cid1(), f.cid2());
      out.push_back(std::string(head) + " " + f.info_hex());
    }
    return out;
  }

  using Sent = std::vector<std::string>;
  std::vector<unsigned char> out;
  int out_len = UNTOUCHED_LEN;
};

// Codes 0 and 301 are both answered as the result query, and neither sends a frame.
TEST_F(ControlTest, ResultQueryReportsTheLastOutcome) {
  EXPECT_EQ(query(), -1);  // as constructed

  device->ctrl_result_ = 1;
  EXPECT_EQ(control(301, "", 4), 0);
  EXPECT_EQ(out_int(), 1);
  EXPECT_EQ(out_len, 4);

  // A buffer one byte too small is no error: the call returns 0 and reports length 0 without
  // writing a partial value.
  EXPECT_EQ(control(0, "", 3), 0);
  EXPECT_EQ(out_len, 0);
  EXPECT_TRUE(out_untouched());

  // No buffer at all is a buffer too small.
  int len = UNTOUCHED_LEN;
  EXPECT_EQ(device->DeviceIoControl(0, nullptr, 0, nullptr, 4, len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ControlTest, TimeSettingPassesSevenBytesOn) {
  // The explicit length takes exactly seven bytes. The year is sent high byte first: 07E8H = 2024.
  const std::string time("\x07\xE8\x0C\x1F\x17\x3B\x3B", 7);  // 2024-12-31 23:59:59
  struct Case {
    std::string in;
    int out_size;
    int result;
    bool sends;
    bool writes_out;
  };
  // Six and eight bytes are refused. An output buffer that is too small does not stop the request;
  // only the write to it is left out.
  const Case cases[] = {
      {time.substr(0, 6), 4, -1, false, false},
      {time + '\0', 4, -1, false, false},
      {time, 4, 0, true, true},
      {time, 2, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    SCOPED_TRACE(c.out_size);
    restart();
    // Starts from 1, so the -1 read at the end must have been set by this command, even when it
    // was refused.
    device->ctrl_result_ = 1;
    EXPECT_EQ(control(300, c.in, c.out_size), c.result);
    EXPECT_EQ(sent(), c.sends ? Sent{"41/4E 07E80C1F173B3B"} : Sent{});
    if (c.writes_out) {
      // The buffer holds 1 while the query below reads -1, so a caller must use the query to learn
      // this command's outcome.
      EXPECT_EQ(out_int(), 1);
      EXPECT_EQ(out_len, 4);
    } else {
      EXPECT_TRUE(out_untouched());
      // Unlike the result query, which sets the length to 0 for a small buffer, this command
      // leaves it alone.
      EXPECT_EQ(out_len, UNTOUCHED_LEN);
    }
    EXPECT_EQ(device->cmd_state_, 300);
    EXPECT_EQ(controller->open_calls, 2);  // Init, then the request
    EXPECT_EQ(query(), -1);
  }

  restart();
  int len = UNTOUCHED_LEN;
  // Without any output buffer the time is still sent.
  EXPECT_EQ(device->DeviceIoControl(300, time.data(), 7, nullptr, 4, len), 0);
  EXPECT_EQ(sent(), Sent{"41/4E 07E80C1F173B3B"});
  EXPECT_EQ(len, UNTOUCHED_LEN);
}

TEST_F(ControlTest, ParameterSettingFromJson) {
  struct Case {
    std::string json;
    int result;
    Sent sent;
  };
  // The identifier selects the first INFO byte, and the value follows as a float, least
  // significant byte first: 53.5 is 42560000H and travels as 00005642.
  const Sent v53_5{"42/48 DC00005642"};
  // A result of 0 does not mean that a frame went out: an unknown, missing or null identifier, or
  // a missing or null value, gives 0 and sends nothing. -1 is for text that is not a JSON object,
  // or for an array or object as either value. That holds even for the unknown identifier "x", so
  // an unknown identifier does not hide a malformed value.
  const Case cases[] = {
      {R"({"signal_id":"006201","SetValue":"53.5"})", 0, v53_5},
      {R"({"signal_id":"006202","SetValue":"53.5"})", 0, {"42/48 DB00005642"}},
      {R"({"SetValue":"53.5","note":[1],"signal_id":"006201"})", 0, v53_5},
      {R"({"signal_id":"006201","SetValue":53.5})", 0, v53_5},
      {R"({"signal_id":"006201","SetValue":" 53.5 V"})", 0, v53_5},
      {R"({"signal_id":"006201","SetValue":"0.1"})", 0, {"42/48 DCCDCCCC3D"}},
      {R"({"signal_id":"006201","SetValue":"volts"})", 0, {"42/48 DC00000000"}},
      {R"({"signal_id":"","SetValue":"53.5"})", 0, {}},
      {R"({"signal_id":"6201","SetValue":"53.5"})", 0, {}},
      {R"({"signal_id":null,"SetValue":"53.5"})", 0, {}},
      {R"({"SetValue":"53.5"})", 0, {}},
      {R"({"signal_id":"006201"})", 0, {}},
      {R"({"signal_id":"006201","SetValue":null})", 0, {}},
      {"not json", -1, {}},
      {"", -1, {}},
      {R"(["006201","53.5"])", -1, {}},
      {R"("006201")", -1, {}},
      {R"({"signal_id":["006201"],"SetValue":"53.5"})", -1, {}},
      {R"({"signal_id":"006201","SetValue":{"v":"53.5"}})", -1, {}},
      {R"({"signal_id":"x","SetValue":[53.5]})", -1, {}},
      {std::string(5000, '['), -1, {}},  // deeper than the reader will go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 60));
    restart();
    device->ctrl_result_ = 1;
    EXPECT_EQ(control(310, c.json), c.result);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(device->cmd_state_, 310);
    // The old outcome is cleared for refused and unsent requests too, so -1 alone does not prove
    // that a command is on its way.
    EXPECT_EQ(device->ctrl_result_, -1);
    EXPECT_EQ(controller->open_calls, 2);
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(out_len, UNTOUCHED_LEN);
  }
}

TEST_F(ControlTest, RemoteControlByIdentifier) {
  struct Case {
    std::string id;
    Sent sent;
  };
  // Identifiers must match in full: a trailing zero byte, a leading space or a missing digit sends
  // nothing, yet the call still returns 0.
  const Case cases[] = {
      {"419500201001", {"41/45 E501"}},
      {"419500201002", {"41/45 E502"}},
      {"419500201003", {"41/45 E503"}},
      {"419500200001", {"41/45 E601"}},
      {"419500200002", {"41/45 E602"}},
      {"419500200003", {"41/45 E603"}},
      {"419500600001", {"41/45 1F02"}},
      {"419500601001", {"41/45 1002"}},
      {"419500602001", {"41/45 1102"}},
      {std::string("419500200002\0", 13), {}},
      {" 419500200002", {}},
      {"41950020000", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    restart();
    device->ctrl_result_ = 1;
    EXPECT_EQ(control(320, c.id), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(device->cmd_state_, 320);
    // Remote control records its code in sp_state_ as well as in cmd_state_, even when the
    // identifier matches nothing.
    EXPECT_EQ(device->sp_state_, 320);
    EXPECT_EQ(device->ctrl_result_, -1);
    EXPECT_EQ(controller->open_calls, 2);
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(out_len, UNTOUCHED_LEN);
  }
}

TEST_F(ControlTest, UnreadableRequestIsMalformed) {
  struct Case {
    int code;
    std::string valid;  // a request that would be sent
    bool null_in;
    int len;
  };
  const std::string time("\x07\xE8\x0C\x1F\x17\x3B\x3B", 7);
  const std::string json = R"({"signal_id":"006201","SetValue":"53.5"})";
  // Each code is tried with a null pointer and a plausible length, then with a good pointer and a
  // negative length.
  const Case cases[] = {
      {300, time, true, 7},
      {310, json, true, static_cast<int>(json.size())},
      {320, "419500200002", true, 12},
      {300, time, false, -1},
      {310, json, false, -1},
      {320, "419500200002", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.len);
    restart();
    device->ctrl_result_ = 1;
    int len = UNTOUCHED_LEN;
    unsigned char buf[4] = {UNTOUCHED_BYTE, UNTOUCHED_BYTE, UNTOUCHED_BYTE, UNTOUCHED_BYTE};
    const void* in = c.null_in ? nullptr : c.valid.data();
    // Called directly, because control() can only pass a pointer and length that belong together.
    EXPECT_EQ(device->DeviceIoControl(c.code, in, c.len, buf, sizeof buf, len), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(len, UNTOUCHED_LEN);
    // The command code is taken over and the result reset although the request could not be read.
    EXPECT_EQ(device->cmd_state_, c.code);
    EXPECT_EQ(device->ctrl_result_, -1);
    EXPECT_EQ(controller->open_calls, 2);
  }
}

// A valid AC analog answer (DATAFLAG first) with every phase at `volts`.
std::vector<uint8_t> ac_answer(float volts) {
  // DATAFLAG and a count of two inputs. Each input takes 17 bytes (three phases, 50.0 and a zero
  // count of further values), and three closing values follow: 2 + 2 * 17 + 12 = 48 bytes.
  std::vector<uint8_t> info{0x00, 2};
  auto put = [&info](float v) {
    unsigned char b[4];
    std::memcpy(b, &v, sizeof b);
    info.insert(info.end(), b, b + 4);
  };
  for (int input = 0; input < 2; ++input) {
    for (int phase = 0; phase < 3; ++phase) put(volts);
    put(50.0f);
    info.push_back(0);
  }
  for (int i = 0; i < 3; ++i) put(1.0f);
  return info;
}

// The control command waits for the answer the cycle awaits; that answer is
// consumed undelivered, the control answer ends the cycle, and the next start
// begins a new one.
TEST_F(ControlTest, ControlDuringACycleTakesOverWhenThePendingAnswerArrives) {
  ASSERT_TRUE(device->RefreshStatus());
  // 0 only means accepted: the sole frame so far is the cycle's own request.
  EXPECT_EQ(control(310, R"({"signal_id":"006201","SetValue":"53.5"})"), 0);
  EXPECT_EQ(sent(), Sent{"40/41 01"});

  answer(0x40, ac_answer(220.0f));
  const float phase_a = device->data_.acChannel[0].a;  // a copy: the record is packed
  // Still 0 and not 220: the awaited answer freed the line for the command but was not decoded
  // into the record.
  EXPECT_EQ(phase_a, 0.0f);
  EXPECT_EQ(sent(), (Sent{"40/41 01", "42/48 DC00005642"}));
  // The answer just taken belonged to the cycle, so the command's own outcome is still open.
  EXPECT_EQ(query(), -1);

  answer(0x42, {});
  EXPECT_EQ(query(), 1);
  // The interrupted cycle does not resume after the control answer: no further request goes out
  // and nothing is published.
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(controller->published.empty());

  ASSERT_TRUE(device->RefreshStatus());
  EXPECT_EQ(sent().back(), "40/41 01");
  // Starting the new cycle also clears the command code.
  EXPECT_EQ(device->cmd_state_, 0);
}

TEST_F(ControlTest, ControlDuringACycleGoesOutWhenThePendingAnswerTimesOutAndTheLineIsQuiet) {
  ASSERT_TRUE(device->RefreshStatus());
  EXPECT_EQ(control(320, "419500200002"), 0);
  EXPECT_EQ(sent(), Sent{"40/41 01"});

  // The 1 s time-out, then the line quiet for the 0.5 s gap.
  controller->clock_.advance(std::chrono::milliseconds(1500));
  // The control command now awaits its answer: no cycle may start on top of it.
  EXPECT_FALSE(device->RefreshStatus());
  // The timed-out request is not repeated; the waiting command is the next frame.
  EXPECT_EQ(sent(), (Sent{"40/41 01", "41/45 E602"}));

  answer(0x41, {});
  EXPECT_EQ(query(), 1);
  EXPECT_EQ(sent().size(), 2u);

  // Once the control answer has been taken, a cycle may start again, from its first request.
  ASSERT_TRUE(device->RefreshStatus());
  EXPECT_EQ(sent().back(), "40/41 01");
  EXPECT_EQ(device->cmd_state_, 0);
}

}  // namespace
