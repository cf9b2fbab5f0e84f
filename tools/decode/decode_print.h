// A decoded frame for a person (a block of lines) or a program (one JSON
// object).
#pragma once

#include <json/value.h>

#include <string>

#include "tools/decode/decode_session.h"

std::string decoded_text(const DecodedFrame& d);
Json::Value decoded_json(const DecodedFrame& d);
