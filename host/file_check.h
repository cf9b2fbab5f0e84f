// Whether a file that a setting names can be read as a file: before it is
// opened for real, so that a FIFO, a device or a directory in its place is
// refused with a reason instead of blocking or failing deep inside a library.
#pragma once

#include <string>

#include "host/sitehost_api.h"

// "" when `path` is a regular file this process may read; otherwise the
// problem, e.g. "does not exist", "is a directory, not a file", "is a FIFO,
// not a regular file", "cannot be read: Permission denied". Never blocks.
SITEHOST_API std::string plain_file_problem(const std::string& path);

// The first control character (below U+0020, or DEL) in `text` as
// "U+0000"; "" when there is none.
SITEHOST_API std::string control_character(const std::string& text);
