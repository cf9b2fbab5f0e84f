// The site as JSON for the page and for scripts (/api/state): every device's
// newest record, values, active alarms, link and staleness.
#pragma once

#include <json/value.h>

#include "web/site_state.h"

Json::Value state_json(const SiteSnapshot& site, double now);

// One alarm span of this run: {"id", "text", "start", "end" once it ended}.
Json::Value span_json(const AlarmSpan& span);
