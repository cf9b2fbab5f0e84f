// Refusing the keys a configuration object does not know, with the nearest
// known key as a hint ("adress" -> "address"): a typo must not silently turn
// into a default.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "host/sitehost_api.h"

// The known key closest to `key` by edit distance (case-insensitive), or ""
// when none is close enough to be a plausible typo.
SITEHOST_API std::string nearest_key(const std::string& key, const std::vector<std::string>& known);

// "" when every member name of `object` is in `known`; otherwise a message
// for the first unknown one: `unknown key "adress" (did you mean "address"?)`,
// or with the known keys listed when none is near. `object` must be an object.
SITEHOST_API std::string unknown_key_problem(const Json::Value& object,
                                             const std::vector<std::string>& known);
