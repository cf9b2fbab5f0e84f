// How the history store keeps a record blob: zlib-compressed when that is
// smaller (a record is mostly zeros), else the bytes as they are.
#pragma once

#include <string>

// The zlib form of a record when it is smaller than the record; empty otherwise.
std::string deflate_record(const unsigned char* record, unsigned len);
// Inflates a stored blob into `out`; false when it is not a whole zlib
// stream (cut short, damaged, or inflating past 1 MB).
bool inflate_record(const void* blob, int len, std::string& out);
