// JSON as the tool writes it: one line per value, UTF-8 text as is, floats
// with the digits a single-precision value resolves.
#pragma once

#include <json/value.h>

#include <string>

std::string one_line_json(const Json::Value& v);
