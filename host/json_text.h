// A JSON value as messages quote it: its JSON text on one line, cut short.
#pragma once

#include <json/value.h>

#include <string>

#include "host/sitehost_api.h"

SITEHOST_API std::string json_excerpt(const Json::Value& value, std::size_t max_chars = 40);
