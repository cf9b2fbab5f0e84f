// Which other processes hold a serial port open, for the messages that say
// why a port is busy or silent. A holder is found by the device it has open,
// not by the path it opened: every pseudo-terminal instance (one per
// container) has its own /dev/pts/0, and a port may be reached by several
// names (/dev/serial/by-id/..., a node made in a container).
#pragma once

#include <string>
#include <vector>

#include "host/sitehost_api.h"

// The other processes that hold the device behind `path` open, as
// "1234 (minicom)", as far as /proc shows them (other users' processes only
// to root). Empty when none can be found.
SITEHOST_API std::vector<std::string> port_holders(const std::string& path);

// The other processes that hold a flock(2) lock on the file `path` names,
// from /proc/locks, in the same form: the one that keeps a port busy, even
// where others (a simulator, a logger) merely have it open.
SITEHOST_API std::vector<std::string> lock_holders(const std::string& path);

// The same list as one phrase, "process 1234 (minicom)" or
// "processes 1234 (minicom), 99 (cat)"; empty when the list is.
SITEHOST_API std::string holders_text(const std::vector<std::string>& holders);
