// JSON text in and out as the host's users need it: a configuration parsed
// strictly with its first error on one line, and a value quoted in a message.
#pragma once

#include <json/value.h>

#include <string>

#include "host/sitehost_api.h"

// The deepest nesting a configuration may have; deeper text is refused.
constexpr int JSON_MAX_DEPTH = 1000;

// Parses `text` strictly into `out`. Returns "" on success, else the first
// problem on one line: "Line 3, Column 5: Missing ',' or '}' in object
// declaration", or "nested more than 1000 levels deep".
SITEHOST_API std::string parse_json_text_strictly(const std::string& text, Json::Value& out);

// `value` as its JSON text on one line, cut short after `max_chars`.
SITEHOST_API std::string json_excerpt(const Json::Value& value, std::size_t max_chars = 40);
