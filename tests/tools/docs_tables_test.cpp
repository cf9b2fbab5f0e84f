// The settings tables of docs/configuration.md are the code's: a key, default, range or
// meaning changed on one side only fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tools/common/settings_tables.h"

namespace {

TEST(DocsTables, SettingsTablesMatchTheCode) {
  const std::string path = std::string(RAVO_SOURCE_DIR) + "/docs/configuration.md";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path << " not found";
  std::stringstream doc;
  doc << in.rdbuf();
  const std::pair<const char*, std::string> tables[] = {
      {"frame layer", frame_settings_markdown()},
      {"host", host_settings_markdown()},
      {"driver", driver_settings_markdown()},
  };
  for (const auto& [layer, table] : tables)
    EXPECT_NE(doc.str().find("\n\n" + table + "\n"), std::string::npos)
        << path << " lacks the " << layer << " table as the code has it:\n"
        << table;
}

}  // namespace
