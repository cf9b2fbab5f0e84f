// What arrives from a broker or a site file: a command payload of any kind
// (first byte), or the "mqtt" object of a site file. Parsing must end in a
// result or a one-line reason, never a crash.
#include <json/reader.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mqtt/commands.h"
#include "mqtt/mqtt_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const unsigned pick = data[0] % 4;
  if (pick < 3) {
    MqttCommand c;
    std::string why;
    const bool ok = parse_command(static_cast<MqttCommandKind>(pick), text, c, why);
    if (ok == !why.empty() || why.find('\n') != std::string::npos) std::abort();
    result_payload(c.kind, c, {"malformed", -1, "", why, Json::Value()});
    return 0;
  }
  Json::Value section;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &section, &errors)) return 0;
  try {
    parse_mqtt_section(section, "site.json");
  } catch (const MqttSettingsError& e) {
    if (std::string(e.what()).rfind("site.json: mqtt", 0) != 0) std::abort();
  }
  return 0;
}
