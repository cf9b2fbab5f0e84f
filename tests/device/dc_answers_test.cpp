/*
 * Checks how DC answers are split into one or two screens. The layout in no_dc_number_ decides it:
 * 1 means the first screen follows DATAFLAG directly, 2 means a count byte comes between, and -1
 * leaves it to be settled from an analog answer. reach_dc drives a cycle without AC up to the DC
 * analog command with marker values in the record; the test then sends the answer, and markers
 * still in place show which screen was not stored. The alarm answer is read with the layout found
 * by the analog answer before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/device/poll_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

constexpr float kUntouched = 11.0f;
constexpr float kAny = NAN;  // the case does not look at this screen

class DcAnswers : public PollFixture {
 protected:
  // A later cycle without AC: the next answer is the DC analog one.
  void reach_dc(int32_t layout) {
    // fresh comes first so that the values below go into the device this case uses. With
    // data_valid_ set the cycle skips the optional commands, so the one reply answers 41H/41H and
    // brings up 42H/41H. A failed ASSERT ends this helper but not the calling test.
    fresh();
    device->has_ac_ = false;
    device->has_dc_ = true;
    device->data_valid_ = true;
    device->no_dc_number_ = layout;
    device->data_.dc.voltage = kUntouched;
    device->data_.dc2.voltage = kUntouched;
    device->data_.dc2.alarm = 0xEE;
    ASSERT_TRUE(device->RefreshStatus());
    reply();
    ASSERT_EQ(last_command(), "42/41");
  }

  // The dc_number lines printed while answering with `info`.
  Strings dc_number_lines(uint8_t cid1, const Bytes& info) {
    DiagnosticCapture out(*device);
    answer(cid1, info);
    Strings lines;
    for (const auto& l : out.lines())
      if (l.find("dc_number:") != std::string::npos) lines.push_back(l);
    return lines;
  }
};

const std::string kLine41 = "pmbuspower_419 PMBUSPOWER_42_41 dc_number:";
const std::string kLine44 = "pmbuspower_419 PMBUSPOWER_42_44 dc_number:";

TEST_F(DcAnswers, AnalogLayoutAndScreens) {
  struct Case {
    const char* name;
    int32_t layout_before;
    Bytes info;
    int32_t layout_after;
    Strings lines;
    float dc;
    float dc2;
  };
  const Bytes screen1 = dc_screen(53.5f, 10.0f);
  const Bytes screen2 = dc_screen(48.0f, 5.0f);
  // An open layout is settled by reading the four bytes after DATAFLAG as a voltage: strictly
  // between 40 and 60 means no count byte. 53.5 gives layout 1, while 40.0 and 60.0 give 2; the
  // screen is then read one byte later than it was written, so its voltage is not compared. Three
  // bytes after DATAFLAG are too few, and the layout stays -1.
  const std::vector<Case> cases = {
      {"53.5 right after DATAFLAG: no count byte",
       -1,
       cat({{0}, screen1}),
       1,
       {kLine41 + "0"},
       53.5f,
       kUntouched},
      {"40.0 is not a DC voltage",
       -1,
       cat({{0}, dc_screen(40.0f, 1.0f)}),
       2,
       {kLine41 + "0"},
       kAny,
       kUntouched},
      {"60.0 is not a DC voltage",
       -1,
       cat({{0}, dc_screen(60.0f, 1.0f)}),
       2,
       {kLine41 + "0"},
       kAny,
       kUntouched},
      {"count byte 2: two screens",
       -1,
       cat({{0, 2}, screen1, screen2}),
       2,
       {kLine41 + "2"},
       53.5f,
       48.0f},
      {"count byte 1: one screen",
       -1,
       cat({{0, 1}, screen1, screen2}),
       2,
       {kLine41 + "1"},
       53.5f,
       kUntouched},
      {"count byte 0: one screen",
       -1,
       cat({{0, 0}, screen1, screen2}),
       2,
       {kLine41 + "0"},
       53.5f,
       kUntouched},
      {"configured without count byte: no detection",
       1,
       cat({{0}, dc_screen(12.0f, 1.0f)}),
       1,
       {kLine41 + "0"},
       12.0f,
       kUntouched},
      {"configured with count byte: no detection",
       2,
       cat({{0, 1}, screen1}),
       2,
       {kLine41 + "1"},
       53.5f,
       kUntouched},
      // The first screen stores its voltage and current, then runs short.
      {"failed first screen: the second keeps its values",
       -1,
       cat({{0, 2}, f32(53.5f), f32(1)}),
       2,
       {kLine41 + "2"},
       53.5f,
       kUntouched},
      {"DATAFLAG only: no line, layout left open", -1, {0}, -1, {}, kUntouched, kUntouched},
      {"four bytes: layout left open",
       -1,
       {0, 2, 0, 0x56},
       -1,
       {kLine41 + "2"},
       kUntouched,
       kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reach_dc(c.layout_before);
    EXPECT_EQ(dc_number_lines(0x42, c.info), c.lines);
    EXPECT_EQ(device->no_dc_number_, c.layout_after);
    if (!std::isnan(c.dc)) {
      EXPECT_EQ(+device->data_.dc.voltage, c.dc);
    }
    EXPECT_EQ(+device->data_.dc2.voltage, c.dc2);
    EXPECT_EQ(controller->published.size(), 1u);  // the cycle completed all the same
  }
}

TEST_F(DcAnswers, LayoutLeftOpenIsSettledByTheNextAnswer) {
  reach_dc(-1);
  // One byte after DATAFLAG cannot hold a voltage, so the layout stays open while the cycle still
  // ends.
  answer(0x42, {0x00, 0x02});
  EXPECT_EQ(device->no_dc_number_, -1);
  age_last_round(10);
  ASSERT_TRUE(device->RefreshStatus());
  reply();
  answer(0x42, cat({{0}, dc_screen(53.5f, 1.0f)}));
  EXPECT_EQ(device->no_dc_number_, 1);
  EXPECT_EQ(+device->data_.dc.voltage, 53.5f);
}

TEST_F(DcAnswers, AlarmScreens) {
  struct Case {
    const char* name;
    bool count_byte;
    Bytes info;
    Strings lines;
    uint8_t dc_alarm;
    uint8_t dc2_alarm;
  };
  // With count byte 2 the bytes 5 and 7 are the two alarms, with two more bytes behind each. When
  // the answer is cut short, the first screen has already stored its 5, but the second is not
  // taken and keeps the marker 0xEE.
  const std::vector<Case> cases = {
      {"no count byte", false, {0, 5, 0, 0}, {}, 5, 0xEE},
      {"count byte 2", true, {0, 2, 5, 0, 0, 7, 0, 0}, {kLine44 + "2"}, 5, 7},
      {"count byte 1", true, {0, 1, 5, 0, 0, 7, 0, 0}, {kLine44 + "1"}, 5, 0xEE},
      {"failed first screen", true, {0, 2, 5, 3, 7}, {kLine44 + "2"}, 5, 0xEE},
      {"DATAFLAG only", true, {0}, {}, 0, 0xEE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the analog answer is built, because that answer settles the layout the alarm
    // answer is then read with.
    dc_count_byte = c.count_byte;
    reach_dc(-1);
    reply(0x01);  // DC alarms changed
    ASSERT_EQ(last_command(), "42/44");
    EXPECT_EQ(device->no_dc_number_, c.count_byte ? 2 : 1);
    EXPECT_EQ(dc_number_lines(0x42, c.info), c.lines);
    EXPECT_EQ(+device->data_.dc.alarm, +c.dc_alarm);
    EXPECT_EQ(+device->data_.dc2.alarm, +c.dc2_alarm);
    EXPECT_EQ(controller->published.size(), 1u);
  }
}

}  // namespace
