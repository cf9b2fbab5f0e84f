// Get_Value: refusals and their order, the freshness rule, and the two signals.
#include <array>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/device_fixture.h"

namespace {

using boost::posix_time::second_clock;

class ValueLookupTest : public DeviceFixture {
 protected:
  // "value <v>" or the message of the refusal.
  std::string outcome(const std::string& key) {
    try {
      return "value " + std::to_string(device->Get_Value(0, key));
    } catch (const std::out_of_range& e) {
      return e.what();
    }
  }

  // outcome() with the last cycle `seconds` ago; measured again if the
  // clock's second turned in between, so the age is exact.
  std::string outcome_at_age(long seconds, const std::string& key) {
    for (;;) {
      const auto before = second_clock::local_time();
      age_last_round(seconds);
      const std::string result = outcome(key);
      if (second_clock::local_time() == before) return result;
    }
  }

  void set_phases(const std::array<float, 6>& v) {
    device->data_.acChannel[0].a = v[0];
    device->data_.acChannel[0].b = v[1];
    device->data_.acChannel[0].c = v[2];
    device->data_.acChannel[1].a = v[3];
    device->data_.acChannel[1].b = v[4];
    device->data_.acChannel[1].c = v[5];
  }
};

TEST_F(ValueLookupTest, RefusesInOrderAndMatchesKeysWhole) {
  struct Case {
    bool valid;
    long age;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {false, 0, "out_v", "数据未就绪"},
      {false, 3600, "voltage", "数据未就绪"},
      {true, 61, "voltage", "数据已超时"},
      {true, 61, "out_v", "数据已超时"},
      {true, 60, "out_v", "value 0.000000"},
      {true, -3600, "out_v", "value 0.000000"},  // clock set back behind the last cycle
      {true, 0, "ac", "value 1.000000"},
      {true, 0, "AC", "不支持变量"},
      {true, 0, "Out_v", "不支持变量"},
      {true, 0, " ac", "不支持变量"},
      {true, 0, "out_v ", "不支持变量"},
      {true, 0, std::string("ac\0", 3), "不支持变量"},
      {true, 0, "", "不支持变量"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " at " + std::to_string(c.age) + " s, valid " + std::to_string(c.valid));
    device->data_valid_ = c.valid;
    EXPECT_EQ(outcome_at_age(c.age, c.key), c.expected);
  }
}

TEST_F(ValueLookupTest, LogsEveryCallBeforeAnyCheck) {
  DiagnosticCapture capture(*device);
  outcome("out_v");  // not ready
  device->data_valid_ = true;
  age_last_round(0);
  outcome("nope");
  outcome("ac");
  const std::string line = "in pmbuspower_419 Get_Value";
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{line, line, line}));
}

TEST_F(ValueLookupTest, OutVIsTheStoredBitsUnchanged) {
  const uint32_t patterns[] = {0x00000000u, 0x42560000u /* 53.5 */, 0x20202020u /* filler */,
                               0x7FC00123u /* NaN with payload */, 0xFF800000u /* -inf */};
  device->data_valid_ = true;
  age_last_round(0);
  auto* record = reinterpret_cast<unsigned char*>(&device->data_);
  for (const uint32_t bits : patterns) {
    SCOPED_TRACE(bits);
    std::memcpy(record + offsetof(ravo36k_419_Data_t, dc) + offsetof(dc_screen_t, voltage), &bits,
                sizeof bits);
    const float value = device->Get_Value(0, "out_v");
    uint32_t got;
    std::memcpy(&got, &value, sizeof got);
    EXPECT_EQ(got, bits);
  }
}

TEST_F(ValueLookupTest, AcIsOneOnlyWhileAllSixPhasesAreBelow150) {
  device->data_valid_ = true;
  age_last_round(0);

  set_phases({149.9f, 149.9f, 149.9f, 149.9f, 149.9f, 149.9f});
  EXPECT_EQ(device->Get_Value(0, "ac"), 1.0f);

  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    std::array<float, 6> v{149.9f, 149.9f, 149.9f, 149.9f, 149.9f, 149.9f};
    v[i] = 150.0f;
    set_phases(v);
    EXPECT_EQ(device->Get_Value(0, "ac"), 0.0f);
    v[i] = std::nanf("");
    set_phases(v);
    EXPECT_EQ(device->Get_Value(0, "ac"), 0.0f);
  }

  // The second input counts even when only one is reported.
  device->data_.channel_count = 1;
  set_phases({0.0f, 0.0f, 0.0f, 230.0f, 0.0f, 0.0f});
  EXPECT_EQ(device->Get_Value(0, "ac"), 0.0f);

  // Without AC polling the blocks keep what they held: zeros read as an outage.
  device->has_ac_ = false;
  set_phases({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
  EXPECT_EQ(device->Get_Value(0, "ac"), 1.0f);
}

}  // namespace
