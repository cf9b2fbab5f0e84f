// Stale data as the tool reports it: only when the driver's own Get_Value
// refuses, once per window, and once more when a cycle completes again.
#include "site/stale_watch.h"

#include <gtest/gtest.h>

#include "tests/support/device_fixture.h"

namespace {

using std::chrono::seconds;

class StaleWatchTest : public DeviceFixture {
 protected:
  void SetUp() override { init(); }
  bool check(StaleNotice& n) {
    DiagnosticCapture<ravo36k_419> quiet(*device);  // Get_Value writes its diagnostic line
    return watch.check(0, *device, n);
  }
  VirtualClock clock;
  StaleWatch watch{clock};
};

TEST_F(StaleWatchTest, NoCycleSinceTheStartIsReportedWithTheDriversRefusal) {
  watch.add_device();
  StaleNotice n;
  clock.advance(seconds(60));
  EXPECT_FALSE(check(n));
  clock.advance(seconds(1));
  ASSERT_TRUE(check(n));
  EXPECT_TRUE(n.stale);
  EXPECT_FALSE(n.ever);
  EXPECT_EQ(n.seconds, 61u);
  EXPECT_EQ(n.refusal, "数据未就绪");
  clock.advance(seconds(59));
  EXPECT_FALSE(check(n)) << "once per window";
  clock.advance(seconds(1));
  ASSERT_TRUE(check(n));
  EXPECT_EQ(n.seconds, 121u);
}

TEST_F(StaleWatchTest, StaleDataIsReportedOnlyWhenTheDriverRefusesAndAgainWhenFresh) {
  watch.add_device();
  StaleNotice n;
  device->data_valid_ = true;
  age_last_round(0);
  EXPECT_FALSE(watch.completed(0, n)) << "nothing was reported stale";

  // Past the tool's window while the driver's clock still says 60 s: no claim.
  clock.advance(seconds(61));
  age_last_round(60);
  EXPECT_FALSE(check(n));
  age_last_round(61);
  EXPECT_FALSE(check(n)) << "asked again within the same second";
  clock.advance(seconds(1));
  ASSERT_TRUE(check(n));
  EXPECT_TRUE(n.ever);
  EXPECT_EQ(n.seconds, 62u);
  EXPECT_EQ(n.refusal, "数据已超时");

  clock.advance(seconds(13));
  age_last_round(0);
  ASSERT_TRUE(watch.completed(0, n));
  EXPECT_FALSE(n.stale);
  EXPECT_EQ(n.seconds, 75u);
  clock.advance(seconds(61));
  age_last_round(61);
  EXPECT_TRUE(check(n)) << "a new window after the fresh cycle";
}

}  // namespace
