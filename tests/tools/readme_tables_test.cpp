// The README's settings tables are the code's: a key, default, range or
// meaning changed on one side only fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tools/common/settings_tables.h"

namespace {

TEST(ReadmeTables, SettingsTablesMatchTheCode) {
  std::ifstream in(std::string(RAVO_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  std::stringstream readme;
  readme << in.rdbuf();
  const std::pair<const char*, std::string> tables[] = {
      {"frame layer", frame_settings_markdown()},
      {"host", host_settings_markdown()},
      {"driver", driver_settings_markdown()},
  };
  for (const auto& [layer, table] : tables)
    EXPECT_NE(readme.str().find("\n\n" + table + "\n"), std::string::npos)
        << "README.md lacks the " << layer << " table as the code has it:\n"
        << table;
}

}  // namespace
