// The device configuration file of `ravo36k poll`: one device (a JSON
// object) or several devices on one line (an array of objects), each handed
// whole to its device's Init.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

// Parses JSON text strictly; throws ToolError "<what>: not valid JSON: ...".
Json::Value parse_json_text(const std::string& text, const std::string& what);
// Reads and parses a JSON file; throws ToolError naming the file.
Json::Value read_json_file(const std::string& path);

// The devices of a configuration, checked strictly before anything is
// polled; throws ToolError naming `what`, the device and the key when a
// device is not an object, holds a key no layer knows (with the nearest
// known key), a frame-layer value outside its range, an "appSetting" value
// that is not a plain integer, a wrong "thresholds" entry or a "name" that
// is not a text, or when two devices share an address or a name.
std::vector<Json::Value> device_configs(const Json::Value& root, const std::string& what);

// Throws ToolError "<where>: unknown key "adress" (did you mean "address"?)"
// when `object` holds a member not in `known`: for any configuration object
// the tool reads (a site file's sections, say), as device_configs does.
void refuse_unknown_keys(const Json::Value& object, const std::vector<std::string>& known,
                         const std::string& where);

// The name a device's history is stored under: its "name" when the
// configuration gives one, else "address N".
std::string history_name(const Json::Value& device);
// The address the frame layer will use for this configuration (default 1).
unsigned configured_address(const Json::Value& device);
// An "appSetting" flag as the driver reads it, with the driver's default when absent.
bool app_flag(const Json::Value& device, const char* key);
