// Whole files in and out, with failures that name the file.
#pragma once

#include <string>

// The file's bytes; "-" reads standard input. Throws ToolError.
std::string read_file(const std::string& path);
// Writes the bytes to a new file beside `path` and renames it into place, so
// that a failed write leaves no partial file. Throws ToolError.
void write_file(const std::string& path, const std::string& bytes);
