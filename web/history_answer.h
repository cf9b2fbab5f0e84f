// The answer of /api/history: a device's series over a range, bucketed,
// with the spans of its alarms, read from the history file through the
// (device, time) index. Bounded: at most `max_rows` records are read (the
// answer then says "truncated").
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

#include "web/history_series.h"

constexpr std::size_t HISTORY_MAX_ROWS = 400000;

// The answer as one line of JSON. Throws HistoryError when the file cannot be read.
std::string history_answer(const std::string& file, const SeriesRequest& request,
                           std::size_t max_rows = HISTORY_MAX_ROWS);
