// What `ravo36k control` hands to DeviceIoControl, and what it refuses
// before anything is sent.
#include "site/control_request.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "signals/control_commands.h"
#include "site/tool_error.h"

namespace {

// The loop variable is unsigned so that bytes from 0x80 up are not sign-extended: 0xE8 prints as
// E8, not FFFFFFE8. Two digits and the terminating null fit the four-byte buffer.
std::string hex(const std::string& bytes) {
  std::string s;
  char buf[4];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

// Returns the message of the ToolError that build throws, or an empty string when nothing is
// thrown. The parameter is a plain function pointer, so the lambdas passed here must not capture
// anything.
std::string refusal(void (*build)(const std::string&), const std::string& arg) {
  try {
    build(arg);
  } catch (const ToolError& e) {
    return e.what();
  }
  return "";
}

TEST(ControlRequest, TimeIsSevenBytesOfARealDate) {
  const ControlRequest r = settime_request("2024-02-29 23:59:58");
  EXPECT_EQ(r.code, 300);
  // The year takes two bytes, high byte first: 07E8 is 2024. Then one binary byte each: 02, 1D =
  // 29, 17 = 23, 3B = 59, 3A = 58.
  EXPECT_EQ(hex(r.bytes), "07E8021D173B3A");
  EXPECT_EQ(r.what, "set time 2024-02-29 23:59:58");
  EXPECT_EQ(hex(settime_request("2026-12-18T10:01:08").bytes), "07EA0C120A0108");

  const auto bad = [](const std::string& t) { settime_request(t); };
  for (const char* t :
       {"2026-02-29 10:00:00", "2026-13-01 10:00:00", "2026-12-18 24:00:00", "2026-12-18 10:60:00",
        "2026-12-18", "2026/12/18 10:00:00", "2026-12-18 10:00:0x", "now"})
    EXPECT_EQ(refusal(bad, t),
              std::string("time ") + t + ": not a date and time of the form YYYY-MM-DD HH:MM:SS")
        << t;

  // No time: the local time now.
  const ControlRequest now = settime_request("");
  // This clock is read after the request was built, so the seconds may already differ; just the
  // year is compared.
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  ASSERT_EQ(now.bytes.size(), 7u);
  EXPECT_EQ(
      (static_cast<unsigned char>(now.bytes[0]) << 8) | static_cast<unsigned char>(now.bytes[1]),
      tm.tm_year + 1900);
}

TEST(ControlRequest, ParameterSettingIsTheJsonThePlugInReads) {
  const ControlRequest r = setdc_request("006201", "53.5");
  EXPECT_EQ(r.code, 310);
  // The request goes through the encoder, so the test depends on what the JSON yields and not on
  // its spelling. After DC, 00005642 is the float 53.5 (0x42560000) with its low byte first.
  const signals::ParameterSetting s = signals::encode_parameter_setting(r.bytes);
  ASSERT_EQ(s.outcome, signals::Encoded::send);
  EXPECT_EQ(hex(std::string(s.info.begin(), s.info.end())), "DC00005642");

  const auto bad_value = [](const std::string& v) { setdc_request("006202", v); };
  // Several of these would pass a bare strtod: nan, inf and 0x10 are valid there, and 1e39 is a
  // finite double but lies beyond the float range.
  for (const char* v : {"", "abc", "53.5V", "nan", "inf", "1e39", "0x10"})
    EXPECT_EQ(refusal(bad_value, v),
              std::string("value ") + v + ": expected a decimal number, e.g. 53.5")
        << v;
  EXPECT_EQ(refusal([](const std::string& id) { setdc_request(id, "1"); }, "6201"),
            "unknown signal identifier \"6201\"; the driver sets 006201, 006202");
}

TEST(ControlRequest, RemoteControlMustBeInThePlugInsTable) {
  for (std::string_view id : signals::remote_control_ids())
    EXPECT_EQ(remote_request(std::string(id)).bytes, id);
  const auto bad = [](const std::string& id) { remote_request(id); };
  const std::string known =
      "; the driver knows 419500201001, 419500201002, 419500201003, 419500200001, "
      "419500200002, 419500200003, 419500600001, 419500601001, 419500602001";
  // Identifiers must match whole: no prefix, trailing space or trailing NUL. The length 13 is
  // explicit because a string built from the literal alone would end before the NUL; the message
  // has to show that byte as \x00.
  const std::pair<std::string, std::string> cases[] = {
      {"4195", "\"4195\""},
      {"419500201001 ", "\"419500201001 \""},
      {std::string("419500201001\0", 13), "\"419500201001\\x00\""}};
  for (const auto& [id, shown] : cases)
    EXPECT_EQ(refusal(bad, id), "unknown control identifier " + shown + known);
}

}  // namespace
