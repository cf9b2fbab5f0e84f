// What a request must get right before it is answered: a Host that names
// this server (so a page on another site cannot reach it through DNS
// rebinding), and /api/history's parameters, bounded and in range.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "web/history_series.h"
#include "web/site_state.h"

// True when `host` (a Host header, with or without its port) is an IP
// address, "localhost", this machine's name or one of `names` (in any
// case).
bool host_allowed(const std::string& host, const std::vector<std::string>& names,
                  const std::string& machine_name);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The longest parameter value taken; a longer one is refused, never cut.
constexpr std::size_t MAX_PARAM_BYTES = 1024;
// Times are Unix seconds within years 1970-9999.
constexpr double LATEST_TIME = 253402300799.0;  // 9999-12-31 23:59:59 UTC

// /api/history?device=N|NAME&from=UNIX&to=UNIX&fields=a,b into `out`: the
// device by its number (1-based) or its name, the first one by default;
// the range defaults to the hour before `now`. Returns "" or the reason to
// refuse the request with 400 (an unknown or repeated parameter, a value too
// long or out of range, an unknown field).
std::string parse_history_query(const QueryParams& params, const SiteSnapshot& site, double now,
                                SeriesRequest& out);
