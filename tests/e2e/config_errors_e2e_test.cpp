// A configuration, scenario or run setting the tool cannot use is refused
// before anything is polled, in one line that names the file, the device and
// the key, with the range or the nearest known key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tool_run.h"

namespace {

// The process id keeps test programs running at the same time apart; within this one, each name
// must be used only once or the later file replaces the earlier.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "ravo36k_e2e_" + std::to_string(getpid()) + "_" + name;
}

// The stream is a temporary, destroyed at the end of its statement, so the content is flushed and
// the file closed before the tool is started on the path.
std::string temp_file(const std::string& name, const std::string& content) {
  const std::string path = temp_path(name);
  std::ofstream(path) << content;
  return path;
}

// The brackets balance, so depth is the only thing wrong with the text: nested(2) gives "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One run of the tool and its outcome. The exit code is 1 when a file's content or kind is refused
// and 2 when a command-line value is. The expected line is stored without its newline.
struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string stderr_line;
};

// Compares the whole of stderr rather than its start, so a second line or a changed word fails.
// The checks are EXPECTs, so one failing case does not stop the ones after it, and the trace names
// the arguments of the run that failed.
void expect_one_line(const Case& c) {
  std::string shown;
  for (const auto& a : c.args) shown += a + " ";
  SCOPED_TRACE(shown);
  const ToolRun run = run_tool(c.args);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_EQ(run.out, "");  // nothing polled, nothing printed
  EXPECT_EQ(run.err, c.stderr_line + "\n");
}

// The files are written first because the expected messages contain their paths. Each file carries
// one mistake, so the single line the tool prints can be tied to it.
TEST(ConfigErrors, DeviceConfigurationsAreCheckedKeyByKey) {
  std::vector<std::string> files;
  // Remembers each path for the removal at the end. The deduced return type is a plain string, so
  // callers get a copy that stays valid when a later push_back moves the vector's elements.
  const auto config = [&files](const std::string& name, const std::string& json) {
    files.push_back(temp_file(name, json));
    return files.back();
  };
  const std::string adress = config("adress.json", R"({"adress": 2})");
  const std::string app = config("app.json", R"({"appSetting": {"has_dcc": "1"}})");
  const std::string app_value = config("app_value.json", R"({"appSetting": {"has_dc": "yes"}})");
  const std::string timeout = config("timeout.json", R"({"first_byte_timeout_ms": 0})");
  // One past the upper limit of 60000, and given as text: the range applies to numbers in quotes
  // too, and the message shows the value with its quotes.
  const std::string slow = config("slow.json", R"({"byte_timeout_ms": "60001"})");
  // One past the largest address. The expected message says "device 1" without an address, as the
  // file gives no usable one.
  const std::string address = config("address.json", R"({"address": 256})");
  // The first device is valid, so the message has to count to the second. The misspelt key inside
  // the entry is what gets reported, not the unknown name "x".
  const std::string second = config(
      "second.json", R"([{"address": 1}, {"address": 2, "thresholds": {"x": {"levle": 1}}}])");
  const std::string level =
      config("level.json", R"({"thresholds": {"210600320010": {"level": 1.5}}})");
  // A valid double, but far above the largest float, about 3.4e38.
  const std::string value =
      config("value.json", R"({"thresholds": {"210600320010": {"value": 1e300}}})");
  // The last digit of 210600320010 is missing, so the key is still all digits and gets the message
  // about unknown identifiers, unlike the one with a trailing space below.
  const std::string typo = config("typo.json", R"({"thresholds": {"21060032001": {"level": 1}}})");
  const std::string entry = config("entry.json", R"({"thresholds": {"210600320010": 47}})");
  const std::string blank =
      config("blank.json",
             R"({"appSetting": {"b_mode": "2"}, "thresholds": {"210600320010 ": {"level": 1}}})");
  const std::string signals = config("signals.json", R"({"thresholdSetting": ["out_v"]})");
  // Five times the accepted depth of 1000. The same text is also written as a scenario, since both
  // kinds of file have to be refused for it.
  const std::string deep = config("deep.json", nested(5000));
  const std::string deep_scenario = config("deep_scenario.json", nested(5000));
  const std::string dir = temp_path("config_dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);

  const std::string poll = "ravo36k poll: ";
  // Devices are counted from 1, and one without an "address" key is shown as address 1. The first
  // case shows both: its 2 stands under the misspelt key, so the message still says address 1.
  const std::vector<Case> cases = {
      {{"poll", "--config", adress},
       1,
       poll + adress +
           ": device 1 (address 1): unknown key \"adress\" (did you mean \"address\"?)"},
      {{"poll", "--config", app},
       1,
       poll + app +
           ": device 1 (address 1): \"appSetting\": unknown key \"has_dcc\" (did you mean "
           "\"has_dc\"?)"},
      {{"poll", "--config", app_value},
       1,
       poll + app_value +
           ": device 1 (address 1): \"appSetting\" \"has_dc\" must be a whole number, decimal "
           "text such as \"1\", or true/false, got \"yes\""},
      {{"poll", "--config", timeout},
       1,
       poll + timeout +
           ": device 1 (address 1): \"first_byte_timeout_ms\" must be a whole number from 50 to "
           "60000 ms, got 0"},
      {{"poll", "--config", slow},
       1,
       poll + slow +
           ": device 1 (address 1): \"byte_timeout_ms\" must be a whole number from 50 to 60000 "
           "ms, got \"60001\""},
      {{"poll", "--config", address},
       1,
       poll + address + ": device 1: \"address\" must be a whole number from 0 to 255, got 256"},
      {{"poll", "--config", second},
       1,
       poll + second +
           ": device 2 (address 2): \"thresholds\" \"x\": unknown key \"levle\" (did you mean "
           "\"level\"?)"},
      {{"poll", "--config", level},
       1,
       poll + level +
           ": device 1 (address 1): \"thresholds\" \"210600320010\": \"level\" must be a whole "
           "number of at least 0, got 1.5"},
      {{"poll", "--config", value},
       1,
       poll + value +
           ": device 1 (address 1): \"thresholds\" \"210600320010\": \"value\" must be a finite "
           "number within single precision, got 1e+300"},
      {{"poll", "--config", typo},
       1,
       poll + typo +
           ": device 1 (address 1): \"thresholds\" \"21060032001\": not an alarm identifier the "
           "driver evaluates (did you mean \"210600320010\"?)"},
      {{"poll", "--config", blank},
       1,
       poll + blank +
           ": device 1 (address 1): \"thresholds\" \"210600320010 \": alarm mode 2 reads alarm "
           "identifiers only, made of digits (did you mean \"210600320010\"?)"},
      {{"poll", "--config", entry},
       1,
       poll + entry +
           ": device 1 (address 1): \"thresholds\" \"210600320010\": must be an object like "
           "{\"level\": 1, \"value\": 47.0}"},
      {{"poll", "--config", signals},
       1,
       poll + signals + ": device 1 (address 1): \"thresholdSetting\" must be an object"},
      {{"poll", "--config", deep},
       1,
       poll + deep + ": not valid JSON: nested more than 1000 levels deep"},
      {{"poll", "--config", dir}, 1, poll + dir + ": is a directory"},
      {{"poll", "--scenario", deep_scenario},
       1,
       poll + "scenario " + deep_scenario + ": not valid JSON: nested more than 1000 levels deep"},
      {{"poll", "--scenario", dir}, 1, poll + "scenario " + dir + ": is a directory"},
      {{"control", "--scenario", "normal", "--no-pacing", "--config", adress, "settime"},
       1,
       "ravo36k control: " + adress +
           ": device 1 (address 1): unknown key \"adress\" (did you mean \"address\"?)"},
  };
  // The last case runs `control` instead of `poll`: the same configuration error must stop it too,
  // with only the command name in the prefix changed.
  for (const Case& c : cases) expect_one_line(c);
  for (const auto& f : files) std::remove(f.c_str());
  // The directory was never added to files, so it is removed on its own.
  rmdir(dir.c_str());
}

// These values are refused as command-line errors: exit code 2, a prefix without the command name,
// and a pointer to --help. The value is echoed exactly as typed.
TEST(ConfigErrors, RunLimitsHaveARange) {
  // 0 and 1000000001 lie just outside the range, the 23-digit number does not fit in 64 bits, and
  // the last two are not whole numbers of at least 1.
  for (const char* cycles : {"0", "1000000001", "99999999999999999999999", "-1", "2.5"}) {
    expect_one_line({{"poll", "--no-pacing", "--cycles", cycles},
                     2,
                     std::string("ravo36k: --cycles: must be a whole number from 1 to "
                                 "1000000000, not ") +
                         cycles + " (see --help)"});
  }
  // 0.0001 is positive but below one second, and 1e300 is finite but beyond 31536000 (365 * 24 *
  // 3600). "inf" and "nan" matter because the C library's number parsing accepts them, and nan
  // compares false with both limits, so a plain "too small or too large" test would let it
  // through.
  for (const char* limit : {"0.0001", "0", "inf", "1e300", "nan", "-5"}) {
    expect_one_line({{"poll", "--no-pacing", "--time-limit", limit},
                     2,
                     std::string("ravo36k: --time-limit: must be a number of seconds from 1 to "
                                 "31536000 (a year), not ") +
                         limit + " (see --help)"});
  }
}

}  // namespace
