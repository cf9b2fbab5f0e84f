/*
 * Packs a calendar time into seven plain binary bytes, dropping fractions of a second.
 */
#include "host/ttime.h"

ttime_t get_ttime(boost::posix_time::ptime t) {
  ttime_t out{};
  // Not-a-date and the infinities have no calendar fields, so they give seven zero bytes.
  if (t.is_special()) return out;
  const auto date = t.date();
  const auto tod = t.time_of_day();
  const unsigned year = date.year();
  // 2024 is 0x07E8, stored as 7 then 232.
  out[0] = static_cast<unsigned char>(year >> 8);
  out[1] = static_cast<unsigned char>(year & 0xFF);
  out[2] = static_cast<unsigned char>(date.month().as_number());
  out[3] = static_cast<unsigned char>(date.day().as_number());
  out[4] = static_cast<unsigned char>(tod.hours());
  out[5] = static_cast<unsigned char>(tod.minutes());
  out[6] = static_cast<unsigned char>(tod.seconds());
  return out;
}
