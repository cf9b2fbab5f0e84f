// The published record shown to a person (a readable block) or to a program
// (JSON with the record's field names).
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "protocol/record.h"
#include "site/json_out.h"

// False when the bytes are not a whole record.
bool record_from_bytes(const std::vector<unsigned char>& bytes, ravo36k_419_Data_t& out);

// "YYYY-MM-DD HH:MM:SS" from the record's seven-byte time stamp.
std::string update_time_text(const ravo36k_419_Data_t& r);
void append_update_time(std::string& out, const ravo36k_419_Data_t& r);

struct RecordShown {
  bool ac = true;  // the AC distribution is polled
  bool dc = false;
};

// AC inputs, rectifiers and DC screens, one line per item, indented.
void append_record_text(std::string& out, const ravo36k_419_Data_t& r, const RecordShown& shown);

// Every field of the record field table (site/record_fields.h) but the
// reserved bytes, where its JSON name puts it; lists as many entries as their
// count says, bounded by their capacity.
void write_record_json(JsonWriter& out, const ravo36k_419_Data_t& r);
// The same as a tree.
Json::Value record_json(const ravo36k_419_Data_t& r);
