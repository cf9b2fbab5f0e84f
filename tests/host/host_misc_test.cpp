/*
 * Checks the byte layout of a packed timestamp, and that repeated reports of an alarm condition
 * yield one event per change.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "host/alarm_tracker.h"
#include "host/ttime.h"

namespace {

TEST(GetTtime, YearHighByteFirstThenMonthDayHourMinuteSecond) {
  const auto t = boost::posix_time::time_from_string("2026-12-18 09:05:07");
  // 2026 is 7 * 256 + 234, hence 0x07 and then 0xEA; the other fields are plain binary, not BCD.
  EXPECT_EQ(get_ttime(t), (ttime_t{0x07, 0xEA, 12, 18, 9, 5, 7}));
}

TEST(AlarmTracker, StartsOnTrueEndsOnFalseAndIgnoresRepeats) {
  AlarmTracker tracker;
  AlarmReport r{1, "PowerOff", "419415001", "v", "t", false, 100};
  AlarmEvent e;
  EXPECT_FALSE(tracker.update(r, e));  // false before any start: nothing
  r.condition = true;
  ASSERT_TRUE(tracker.update(r, e));
  EXPECT_TRUE(e.start);
  EXPECT_FALSE(tracker.update(r, e));
  r.condition = false;
  ASSERT_TRUE(tracker.update(r, e));
  EXPECT_FALSE(e.start);
  EXPECT_EQ(e.report.id2, "419415001");
}

}  // namespace
