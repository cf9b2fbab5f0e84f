// The settings tables of docs/ are the code's: a key, default, range or
// meaning changed on one side only fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "site/history_policy.h"
#include "tools/common/settings_tables.h"
#include "web/web_settings.h"
#ifdef RAVO_HAVE_MQTT
#include "mqtt/mqtt_settings.h"
#endif

namespace {

std::string doc_text(const std::string& name) {
  const std::string path = std::string(RAVO_SOURCE_DIR) + "/docs/" + name;
  std::ifstream in(path);
  // A fatal ASSERT cannot be used in a function that returns a value. A missing file therefore
  // gives an empty text, and the table check fails as well.
  EXPECT_TRUE(in) << path << " not found";
  std::stringstream doc;
  doc << in.rdbuf();
  return doc.str();
}

TEST(DocsTables, SettingsTablesMatchTheCode) {
  // The tables are generated from the settings in code. The MQTT row is there only in builds with
  // RAVO_HAVE_MQTT.
  const struct {
    const char* doc;
    const char* table_of;
    std::string table;
  } tables[] = {
      {"configuration.md", "frame layer", frame_settings_markdown()},
      {"configuration.md", "host", host_settings_markdown()},
      {"configuration.md", "driver", driver_settings_markdown()},
      {"configuration.md", "history section", options_markdown(HISTORY_OPTIONS)},
      {"web.md", "http section", options_markdown(HTTP_OPTIONS)},
#ifdef RAVO_HAVE_MQTT
      {"mqtt.md", "mqtt section", options_markdown(MQTT_OPTIONS)},
#endif
  };
  // The whole table must appear character for character, after a blank line. A mismatch does not
  // stop the loop, so one run names every table that differs.
  for (const auto& t : tables)
    EXPECT_NE(doc_text(t.doc).find("\n\n" + t.table + "\n"), std::string::npos)
        << "docs/" << t.doc << " lacks the " << t.table_of << " table as the code has it:\n"
        << t.table;
}

}  // namespace
