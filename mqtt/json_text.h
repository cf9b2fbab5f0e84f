// JSON payloads on one line, UTF-8 text as is.
#pragma once

#include <json/value.h>

#include <string>

std::string json_text(const Json::Value& v);

// A name taken from outside as it may stand in a one-line message: control
// bytes as \xNN, cut after 40 characters.
std::string one_line_text(const std::string& name);

// `text` cut to at most `max_bytes` (ending "..." when cut), never inside a
// UTF-8 sequence.
std::string cut_text(const std::string& text, std::size_t max_bytes);
