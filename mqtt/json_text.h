// JSON payloads on one line, UTF-8 text as is.
#pragma once

#include <json/value.h>

#include <string>

std::string json_text(const Json::Value& v);
