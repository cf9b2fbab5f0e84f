// A device's facts as every view and export sees them: read once, as the
// driver and the frame layer read its configuration.
#include "site/site_device.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>

namespace {

Json::Value json(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

TEST(SiteDevice, FactsAreTheDriversReading) {
  const struct {
    const char* config;
    unsigned address;
    const char* name;
    const char* slug;
    bool has_ac, has_dc;
    int b_mode;
  } cases[] = {
      {R"({})", 1, "address 1", "address1", true, false, 1},
      {R"({"address": 7, "name": "east hall/2"})", 7, "east hall/2", "east_hall_2", true, false, 1},
      {R"({"appSetting": {"has_ac": "0", "has_dc": true, "b_mode": "2"}})", 1, "address 1",
       "address1", false, true, 2},
      // The driver reads a boolean as 1 or 0 and skips a container.
      {R"({"appSetting": {"b_mode": true}})", 1, "address 1", "address1", true, false, 1},
      {R"({"appSetting": {"b_mode": false}})", 1, "address 1", "address1", true, false, 0},
      {R"({"appSetting": {"b_mode": [2]}})", 1, "address 1", "address1", true, false, 1},
      {R"({"appSetting": {"b_mode": 3}})", 1, "address 1", "address1", true, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    const SiteDevice d = site_device(json(c.config));
    EXPECT_EQ(d.address, c.address);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.slug, c.slug);
    EXPECT_EQ(d.has_ac, c.has_ac);
    EXPECT_EQ(d.has_dc, c.has_dc);
    EXPECT_EQ(d.b_mode, c.b_mode);
  }
}

}  // namespace
