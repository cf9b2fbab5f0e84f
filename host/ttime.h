// The record's seven-byte time stamp: year (high byte first), month, day,
// hour, minute, second.
#pragma once

#include <array>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/sitehost_api.h"

using ttime_t = std::array<unsigned char, 7>;

SITEHOST_API ttime_t get_ttime(boost::posix_time::ptime t);
