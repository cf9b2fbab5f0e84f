// The site file of ravo36k serve: what it yields, and every problem in it
// reported at once, one line each, naming the file and the member.
#include "site/site_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/device_config.h"
#include "tools/common/export_table.h"

namespace {

// Both steps get the name site.json, which the problem lines expected below begin with.
SiteConfig site_of(const std::string& text) {
  return site_config_of(parse_json_text(text, "site.json"), "site.json", tool_exports());
}

// Loads the text just for its complaints. An empty list means that it was taken, and an exception
// other than SiteError is let through to fail the test.
std::vector<std::string> problems_of(const std::string& text) {
  try {
    site_of(text);
  } catch (const SiteError& e) {
    return e.problems();
  }
  return {};
}

TEST(SiteConfig, TakesTheLineTheDevicesAndTheSections) {
  const SiteConfig s = site_of(R"({"port": "/dev/serial/by-id/usb-FTDI-if00", "baud": 19200,
      "parity": "even", "devices": [{"address": 1}, {"address": 2, "name": "east"}],
      "history": {"file": "/var/lib/ravo36k/site.db"}, "mqtt": {"url": "mqtt://127.0.0.1"}})");
  EXPECT_EQ(s.port, "/dev/serial/by-id/usb-FTDI-if00");
  EXPECT_EQ(s.line.baud, 19200);
  EXPECT_EQ(s.line.parity, SerialSettings::Parity::even);
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(s.devices[1].name, "east");
  // Has to stop the test on failure, because the next line dereferences the pointer.
  ASSERT_NE(s.section("history"), nullptr);
  EXPECT_EQ((*s.section("history"))["file"].asString(), "/var/lib/ravo36k/site.db");
  EXPECT_NE(s.section("mqtt"), nullptr);
  // A section that is not in the file is told by a null pointer, not by an empty object.
  EXPECT_EQ(s.section("http"), nullptr);

  // Just the two required members, so speed and parity have to come from the defaults.
  const SiteConfig smallest = site_of(R"({"port": "/dev/ttyUSB0", "devices": [{"address": 1}]})");
  EXPECT_EQ(smallest.line.baud, 9600);
  EXPECT_EQ(smallest.line.parity, SerialSettings::Parity::none);
}

TEST(SiteConfig, EveryProblemIsOneLineNamingTheFileAndTheMember) {
  struct Case {
    const char* text;
    std::vector<std::string> problems;
  };
  // The lists are compared whole, so a missing, additional or reordered line fails. Problems with
  // unknown members come before those of the devices, and devices are counted from 1: the 7 in the
  // last case is device 2.
  const std::vector<Case> cases = {
      {R"([])", {R"(site.json: the whole file: must be a JSON object with "port" and "devices")"}},
      {R"({})",
       {R"(site.json: port: missing: give the serial port, e.g. "/dev/ttyUSB0")",
        R"(site.json: devices: missing: give the devices on the line, e.g. [{"address": 1}])"}},
      {R"({"port": 5, "devices": [], "baud": "9600", "parity": "mark"})",
       {R"(site.json: port: must be the path of the serial port, e.g. "/dev/ttyUSB0")",
        R"(site.json: baud: must be a line speed in bit/s: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400)",
        R"(site.json: parity: must be "none", "odd" or "even")",
        R"(site.json: devices: must be a non-empty array of device objects)"}},
      {R"({"port": "/dev/ttyS0", "devices": [{"address": 1}, 7], "htp": {}, "x": 1})",
       {R"(site.json: unknown member "htp" (did you mean "http"?))",
        R"(site.json: unknown member "x" (known: port, baud, parity, devices, history, mqtt, http))",
        R"(site.json: devices: device 2: not a JSON object)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(problems_of(c.text), c.problems);
  }
  // The history's and the exports' sections go to their own parsers, whose
  // lines name the file too.
  const std::vector<std::string> exports = problems_of(
      R"({"port": "/dev/ttyS0", "devices": [{"address": 1}], "http": {"listen": "0.0.0.0:80"},
          "mqtt": {"url": "mqtt://broker", "password": "secret"}, "history": {"file": ""}})");
  // A bad section does not keep the others from being checked. The problems come as history, mqtt,
  // http, whatever the order in the text, which has them the other way round.
  ASSERT_EQ(exports.size(), 3u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the wording to the section's own parser.
  EXPECT_EQ(exports[0].rfind("site.json: history.file: ", 0), 0u) << exports[0];
  EXPECT_EQ(exports[1].rfind("site.json: mqtt.password: ", 0), 0u) << exports[1];
  EXPECT_EQ(exports[2].rfind("site.json: http: ", 0), 0u) << exports[2];
}

}  // namespace
