// What `ravo36k scan` prints: a table of every answer and the systems they
// describe, or the same as one JSON object.
#pragma once

#include <json/value.h>

#include <string>

#include "tools/scan/scan_probe.h"

// One line per answer (address asked, VER and command sent, the answer's
// VER, CID1, RTN and its meaning, its ADR), then one line per system.
std::string scan_table(const ScanResult& result);

Json::Value scan_json(const ScanResult& result, const ScanPlan& plan, const std::string& port);
