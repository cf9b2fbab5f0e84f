// Any bytes as a whole site file: parsed as strictly as `serve` parses it,
// then every member and section checked. Nothing named in it is opened.
#include <json/value.h>

#include <cstdint>
#include <string>

#include "host/json_text.h"
#include "site/site_config.h"
#include "tools/common/export_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > JSON_FILE_LIMIT) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value root;
  if (!parse_json_text_strictly(text, root).empty()) return 0;
  try {
    const SiteConfig site = site_config_of(root, "site.json", tool_exports());
    (void)site.section("history");
  } catch (const SiteError& e) {
    // Every refusal is a line per problem, each naming the file.
    for (const std::string& line : e.problems())
      if (line.rfind("site.json", 0) != 0) __builtin_trap();
  }
  return 0;
}
