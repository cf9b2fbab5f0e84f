// `ravo36k record FILE`: a 1720-byte record (a history entry or a cache
// image) field by field, with offsets, as a table or as JSON.
#pragma once

#include <json/value.h>

#include <string>

namespace CLI {
class App;
}

void add_record_command(CLI::App& app, int& exit_code);

// The table: one line per field, offset, size, name and value.
std::string record_table(const std::string& record, bool all);
// {"size": 1720, "fields": [{"offset", "size", "name", "value"}, ...]}.
Json::Value record_fields_json(const std::string& record, bool all);
