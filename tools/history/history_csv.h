// `ravo36k history FILE.db --csv`: one row per stored record, for a
// spreadsheet. Columns: time, device, the DC voltage and current of each
// screen, each AC input's phase voltages and frequency, the rectifier count
// and their summed current, and the alarm bytes that are set.
#pragma once

#include <string>

#include "store/history_store.h"

// The heading row, with its line end.
std::string history_csv_header();
// One row with its line end; the values of a stored blob that is not a
// whole record are left empty and its alarms cell says so.
std::string history_csv_row(const HistoryEntry& e);
