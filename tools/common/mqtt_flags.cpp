#include "tools/common/mqtt_flags.h"

#ifdef RAVO_HAVE_MQTT
#include "tools/common/mqtt_link.h"

struct MqttFlags::Options : MqttCliOptions {};

MqttFlags::MqttFlags() : o_(std::make_unique<Options>()) {}
MqttFlags::~MqttFlags() = default;

void MqttFlags::add(CLI::App& cmd) { add_mqtt_options(cmd, *o_); }

std::shared_ptr<const ExportSettings> MqttFlags::settings(const std::string& site) const {
  if (o_->url.empty()) return nullptr;
  MqttCliOptions mo = *o_;
  mo.site = site;
  MqttSettings s = mqtt_settings_from(mo);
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
