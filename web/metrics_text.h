// The Prometheus text exposition of a site: gauges built from a snapshot at
// scrape time (so a stale device simply has no value series), followed by
// what accumulates in the exporter's registry.
#pragma once

#include <prometheus/registry.h>

#include <string>

#include "web/site_state.h"

std::string metrics_text(const SiteSnapshot& site, const prometheus::Registry& accumulated,
                         double now);
