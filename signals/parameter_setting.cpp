#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "signals/control_commands.h"

namespace signals {

namespace {

// JSON's shape, not its content, makes a request malformed.
bool is_container(const Json::Value& v) { return v.isArray() || v.isObject(); }

std::optional<uint8_t> parameter_type(const std::string& id) {
  if (id == "006201") return 0xDC;
  if (id == "006202") return 0xDB;
  return std::nullopt;
}

}  // namespace

ParameterSetting encode_parameter_setting(std::string_view text) {
  const ParameterSetting malformed{Encoded::malformed, {}};
  const ParameterSetting nothing{Encoded::nothing, {}};

  // The reader takes a range; an empty view may carry no pointer at all.
  const char* begin = text.empty() ? "" : text.data();
  Json::Value parsed;
  Json::Reader reader;
  try {
    if (!reader.parse(begin, begin + text.size(), parsed)) return malformed;
  } catch (const Json::Exception&) {
    return malformed;  // nesting deeper than the reader's limit
  }
  const Json::Value& doc = parsed;
  if (!doc.isObject()) return malformed;
  const Json::Value& id = doc["signal_id"];
  const Json::Value& value = doc["SetValue"];
  if (is_container(id) || is_container(value)) return malformed;

  if (id.isNull()) return nothing;
  const std::optional<uint8_t> type = parameter_type(id.asString());
  if (!type) return nothing;
  if (value.isNull()) return nothing;

  const float volts = static_cast<float>(std::atof(value.asString().c_str()));
  ParameterSetting setting{Encoded::send, {*type}};
  // Least significant byte first, as the power system's own floats.
  uint32_t bits;
  std::memcpy(&bits, &volts, sizeof bits);
  for (std::size_t i = 0; i < sizeof bits; ++i)
    setting.info[1 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return setting;
}

}  // namespace signals
