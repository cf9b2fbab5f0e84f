/*
 * Calls a device's end-of-round step directly on hand-set fields, with no commands answered, and
 * checks what it leaves behind: the published and saved bytes, the order of calls and the pending
 * flag. The probe device and the recording controller write into one shared call list, which is
 * what makes their relative order comparable. Fields must be filled before RoundDone, since the
 * step empties the rule queue and works out the flag anew.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "host/ttime.h"
#include "tests/device/poll_fixture.h"

namespace {

using Strings = std::vector<std::string>;

class RoundDone : public PollFixture {
 protected:
  RoundDone() { device->has_ac_ = false; }  // no driver alarm reports in between

  // Drops the "event" entries, so the expected order does not depend on how many come in between.
  Strings calls_without_events() const {
    Strings out;
    std::copy_if(controller->calls.begin(), controller->calls.end(), std::back_inserter(out),
                 [](const std::string& c) { return c != "event"; });
    return out;
  }
};

// The signal name differs from the alarm id ("sig9001" against "9001"), so a report's id shows
// which of the two it carries.
rule_value rule(const std::string& id, const std::string& op, float value, float threshold) {
  rule_value r;
  r.signal_name = "sig" + id;
  r.alarm_id = id;
  r.alarm_text = "rule " + id;
  r.op = op;
  r.value = value;
  r.threshold = threshold;
  return r;
}

TEST_F(RoundDone, PublishesAndSavesTheSameStampedRecord) {
  device->data_.dc.voltage = 53.5f;
  device->data_.data_id = 77;  // the record's own field is not the data id
  device->RoundDone();
  EXPECT_TRUE(device->data_valid_);
  EXPECT_EQ(device->link_state_, 1);
  ASSERT_FALSE(device->last_round_time_.is_special());
  ASSERT_EQ(controller->published.size(), 1u);
  const auto& pub = controller->published[0];
  EXPECT_EQ(pub.data_id, 5535);
  EXPECT_FALSE(pub.flag);
  ASSERT_EQ(pub.bytes.size(), 1720u);
  ASSERT_EQ(controller->saved.size(), 1u);
  EXPECT_EQ(controller->saved[0], pub.bytes);
  // The expected stamp comes from last_round_time_ rather than the clock, so the result does not
  // depend on when the test runs.
  const ttime_t stamp = get_ttime(device->last_round_time_);
  const ravo36k_419_Data_t r = as_record(pub.bytes);
  EXPECT_TRUE(std::equal(stamp.begin(), stamp.end(), r.update_time));
  // The unary plus yields a temporary, so EXPECT_EQ does not bind a reference to the field itself.
  EXPECT_EQ(+r.dc.voltage, 53.5f);
}

TEST_F(RoundDone, ChecksSignalsThenQueuedRulesThenSaves) {
  device->signal_names_ = {"volt", "absent", "curr"};
  device->signal_values_ = {{"volt", 60.0f}, {"curr", 5.0f}};
  device->threshold_levels_ = {{"volt", 2}, {"curr", 2}};
  device->threshold_values_ = {{"volt", 55.0f}, {"curr", 10.0f}};
  // 9001 holds (60 > 50) and 9002 does not (5 < 2), yet both are reported.
  device->rule_values_ = {rule("9001", ">", 60.0f, 50.0f), rule("9002", "<", 5.0f, 2.0f)};
  DiagnosticCapture out(*device);
  device->RoundDone();
  EXPECT_EQ(out.lines(), Strings{"rvSize is 2"});
  EXPECT_EQ(calls_without_events(), (Strings{"publish", "Reset", "RunCheckThreshold", "report",
                                             "report", "report", "report", "save"}));
  // The call list says only "report"; the ids show that the signals come first, in signal_names_
  // order, then the queue.
  Strings ids;
  for (const auto& r : controller->reports) ids.push_back(r.id1);
  EXPECT_EQ(ids, (Strings{"volt", "curr", "9001", "9002"}));
  EXPECT_EQ(device->signal_values_.size(), 2u);  // no entry made for "absent"
  EXPECT_TRUE(device->rule_values_.empty());
  EXPECT_TRUE(device->report_pending_);
}

// report_pending_ starts cleared; the value reports and the batch check each
// may set it, and the batch check runs whatever came before.
TEST_F(RoundDone, ReportPendingCombinesValueReportsAndTheBatchCheck) {
  struct Case {
    const char* name;
    bool with_signal;
    std::vector<rule_value> rules;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"nothing to check", false, {}, false},
      {"a rule that holds", false, {rule("1", ">", 2.0f, 1.0f)}, true},
      {"a rule that does not hold", false, {rule("1", ">", 1.0f, 2.0f)}, false},
      {"a new value, then a rule that does not hold", true, {rule("1", ">", 1.0f, 2.0f)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // fresh() has replaced the device whose flag the constructor cleared.
    device->has_ac_ = false;
    // Set beforehand, so that a false result proves RoundDone cleared it.
    device->report_pending_ = true;
    if (c.with_signal) {
      device->signal_names_ = {"volt"};
      // No level or threshold is given for "volt", so it adds no report, but the value alone
      // leaves the flag set.
      device->signal_values_ = {{"volt", 53.0f}};
    }
    device->rule_values_ = c.rules;
    DiagnosticCapture out(*device);
    device->RoundDone();
    EXPECT_EQ(out.lines(), Strings{"rvSize is " + std::to_string(c.rules.size())});
    EXPECT_EQ(device->report_pending_, c.pending);
    EXPECT_EQ(controller->reports.size(), c.rules.size());
    EXPECT_TRUE(device->rule_values_.empty());
  }
}

}  // namespace
