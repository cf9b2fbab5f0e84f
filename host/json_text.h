// JSON text in and out as the host's users need it: a configuration parsed
// strictly with its first error on one line, and a value quoted in a message.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

#include "host/sitehost_api.h"

// The deepest nesting a configuration may have; deeper text is refused.
constexpr int JSON_MAX_DEPTH = 1000;

// The most a configuration or scenario file may hold.
constexpr std::size_t JSON_FILE_LIMIT = 4u << 20;

// Reads the whole text of a configuration or scenario file into `text`,
// at most JSON_FILE_LIMIT bytes: reading stops one byte past it, so a device
// or a huge file costs no more. Returns "" on success, else the problem: "is
// a directory", "cannot read: <reason>", or "larger than 4194304 bytes, too
// large for a <kind>".
SITEHOST_API std::string read_text_file(const std::string& path, std::string& text,
                                        const char* kind = "configuration");

// Parses `text` strictly into `out`. Returns "" on success, else the first
// problem on one line: "Line 3, Column 5: Missing ',' or '}' in object
// declaration", or "nested more than 1000 levels deep".
SITEHOST_API std::string parse_json_text_strictly(const std::string& text, Json::Value& out);

// Why bounded text was refused; `ok` when it parsed.
enum class JsonRefusal { ok, too_large, too_deep, invalid };

// Parses text from the network strictly into `out`: refused unread when it
// holds more than `max_bytes`, refused after a scan that recurses nowhere
// when brackets nest deeper than `max_depth`, so the reader's own recursion
// stays shallow; no exception leaves it. `problem` gets one line.
SITEHOST_API JsonRefusal parse_json_bounded(const std::string& text, std::size_t max_bytes,
                                            int max_depth, Json::Value& out, std::string& problem);

// The member `key` of `object`, or nullptr when `object` is not an object or
// lacks it; never adds the key.
SITEHOST_API const Json::Value* json_member(const Json::Value& object, const char* key);

// `value` as its JSON text on one line, cut short after `max_chars`.
SITEHOST_API std::string json_excerpt(const Json::Value& value, std::size_t max_chars = 40);
