#include "tools/common/mqtt_flags.h"

#ifdef RAVO_HAVE_MQTT
#include "mqtt/mqtt_export.h"
#include "mqtt/mqtt_settings.h"
#include "tools/common/section_flags.h"

namespace {

// A member as poll's user knows it: its flag (the site is the tool's --site).
std::string flag_of(const char* key) {
  for (const auto& o : MQTT_OPTIONS)
    if (std::string(o.key) == key) return o.flag ? o.flag : "--site";
  return key;
}

}  // namespace

struct MqttFlags::Options : SectionFlags<MqttSettings> {
  Options() : SectionFlags<MqttSettings>(MQTT_OPTIONS) {}
};

MqttFlags::MqttFlags() : o_(std::make_unique<Options>()) {}
MqttFlags::~MqttFlags() = default;

void MqttFlags::add(CLI::App& cmd) {
  o_->add(cmd, "MQTT");
  // 4 is in the row's range but no version: a usage error, as any bad flag.
  cmd.get_option("--mqtt-protocol")->check(CLI::IsMember({3, 5}));
}

std::shared_ptr<const ExportSettings> MqttFlags::settings(const std::string& site) const {
  if (!o_->given()) return nullptr;
  MqttSettings s = o_->settings();
  s.site = site;
  const std::string problem = mqtt_settings_problem(s, !site.empty(), &flag_of);
  if (!problem.empty()) throw MqttSettingsError(problem);
  if (!s.password_file.empty()) read_password_file(s.password_file);
  return std::make_shared<MqttExportSettings>(std::move(s));
}
#else
struct MqttFlags::Options {};

MqttFlags::MqttFlags() = default;
MqttFlags::~MqttFlags() = default;

void MqttFlags::add(CLI::App&) {}

std::shared_ptr<const ExportSettings> MqttFlags::settings(const std::string&) const {
  return nullptr;
}
#endif
