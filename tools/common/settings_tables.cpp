/*
 * Builds each Markdown table by walking a layer's settings list, so a row added there appears here
 * without a change; rows keep the order of the list.
 */
#include "tools/common/settings_tables.h"

#include "config/driver_setting_table.h"
#include "host/frame_settings.h"
#include "host/host_settings.h"

namespace {

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

}  // namespace

std::string frame_settings_markdown() {
  std::string t = "| Key | Default | Range | Meaning |\n|---|---|---|---|\n";
  // The texts go in unescaped: a pipe character in a meaning would start a new cell.
  for (const FrameSetting& s : FRAME_SETTINGS)
    t += "| " + quoted(s.key) + " | " + std::to_string(s.default_value) + " | " +
         frame_setting_range(s) + " | " + s.meaning + " |\n";
  return t;
}

std::string host_settings_markdown() {
  std::string t = "| Key | Default | Meaning |\n|---|---|---|\n";
  // This default is already text and is copied as it stands; the other two tables convert a
  // number.
  for (const HostSetting& s : HOST_SETTINGS)
    t += "| " + quoted(s.key) + " | " + s.default_text + " | " + s.meaning + " |\n";
  return t;
}

std::string driver_settings_markdown() {
  std::string t = "| Key | Default | Meaning |\n|---|---|---|\n";
  for (const config::DriverSettingKey& s : config::DRIVER_SETTINGS)
    t +=
        "| " + quoted(s.key) + " | " + std::to_string(s.default_value) + " | " + s.meaning + " |\n";
  return t;
}
