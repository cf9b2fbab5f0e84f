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

// The devices of a configuration; throws ToolError naming `what` and the
// device when a device is not an object, a frame-layer key holds an
// unusable value, or two devices share an address.
std::vector<Json::Value> device_configs(const Json::Value& root, const std::string& what);

// The address the frame layer will use for this configuration (default 1).
unsigned configured_address(const Json::Value& device);
// An "appSetting" flag as the driver reads it: the text's leading integer, 0 when absent.
bool app_flag(const Json::Value& device, const char* key, bool fallback);
