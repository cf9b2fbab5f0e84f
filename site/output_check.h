// A command whose output is lost has failed: standard output is flushed and
// checked before the command reports success.
#pragma once

#include <cstdio>
#include <string>

// Empty when everything written to standard output (C and C++ streams)
// reached it; otherwise what went wrong, e.g. "standard output: cannot be
// written: No space left on device", under the name given.
std::string stdout_failure(const std::string& name = "standard output");
// "NAME: cannot be written", with the reason errno gives, if any.
std::string write_failure(const std::string& name, int err);

// Writes all of `text` to the stream and flushes it; false on failure, with
// errno set by the failed call.
bool write_all(std::FILE* f, const std::string& text);
