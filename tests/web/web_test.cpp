/*
 * Checks what the web side makes of polled and stored data, and who may reach it. Device snapshots
 * built by hand go through metrics_text and state_json, which have to agree on each device's
 * health. Records are written to temporary history files and read back through history_answer,
 * with SeriesBuilder as the yardstick for its buckets. The remaining tests cover the listen
 * settings, their section in the site file and the password file, down to the wording of their
 * errors. The tests share helpers but no state, and those that write files remove them again.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <prometheus/registry.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

#include "site/history_recorder.h"
#include "site/json_out.h"
#include "store/history_store.h"
#include "web/history_answer.h"
#include "web/history_series.h"
#include "web/http_auth.h"
#include "web/metrics_text.h"
#include "web/state_json.h"
#include "web/web_settings.h"

namespace {

// A device whose last poll was at last_cycle, with one AC input, two rectifiers and a single DC
// screen.
DeviceView polled_device(double last_cycle) {
  SiteDevice s;
  s.name = "plant";
  s.address = 3;
  s.has_dc = true;
  DeviceView d;
  d.site = std::make_shared<const SiteDevice>(s);
  d.have_record = true;
  d.last_cycle = last_cycle;
  d.record.dc.voltage = 53.5f;
  d.record.dc.current = 12.1f;
  d.record.rc_value = 54.7f;
  d.record.channel_count = 1;
  d.record.acChannel[0].a = 230.0f;
  d.record.rc_count = 2;
  // Index 1 is shown as rectifier "2": the arrays count from 0 and the labels from 1.
  d.record.rcChannel[1].value = 18.5f;
  return d;
}

std::string metrics_of(const DeviceView& d, double now) {
  SiteSnapshot s;
  s.site = "north";
  s.devices.push_back(d);
  // Left empty, so the text shows what comes from the snapshot alone.
  prometheus::Registry accumulated;
  return metrics_text(s, accumulated, now);
}

TEST(Metrics, ValuesCarryTheirLabels) {
  // The data is 60 s old, the greatest age that still counts as fresh.
  const std::string fresh = metrics_of(polled_device(1000), 1060);
  // The labels are expected in alphabetical order, here and in the searches below.
  EXPECT_NE(
      fresh.find("ravo36k_dc_voltage_volts{device=\"plant\",screen=\"1\",site=\"north\"} 53.5"),
      std::string::npos)
      << fresh;
  EXPECT_NE(fresh.find("ravo36k_ac_phase_voltage_volts{device=\"plant\",input=\"1\",phase=\"a\","
                       "site=\"north\"} 230"),
            std::string::npos);
  // The line end belongs to the search, so a value with further digits would not match.
  EXPECT_NE(fresh.find("ravo36k_rectifier_current_amperes{device=\"plant\",rectifier=\"2\","
                       "site=\"north\"} 18.5\n"),
            std::string::npos);
  // Single-precision values as their shortest decimal, not widened.
  EXPECT_NE(fresh.find("ravo36k_rectifier_output_voltage_volts{device=\"plant\",site=\"north\"} "
                       "54.7\n"),
            std::string::npos)
      << fresh;
  EXPECT_NE(fresh.find("ravo36k_dc_current_amperes{device=\"plant\",screen=\"1\",site=\"north\"} "
                       "12.1\n"),
            std::string::npos);
  EXPECT_EQ(fresh.find("screen=\"2\""), std::string::npos) << "an empty second screen is shown";
  // The value is a constant 1; what the metric tells is in its labels.
  EXPECT_NE(fresh.find("ravo36k_device_info{address=\"3\",b_mode=\"1\",device=\"plant\",has_ac="
                       "\"1\",has_dc=\"1\",site=\"north\"} 1"),
            std::string::npos);
}

// One health per device, told alike by /api/state and /metrics: anything but
// ok withdraws the values and alarms from /metrics, marks the API's values
// as refused and lists the communications failure as an alarm.
TEST(Health, EveryViewTellsTheSame) {
  // The limit is 60 s: at 1060 the data is still ok, at 1061 it is stale, and that state began at
  // 1000 + 60 = 1060. A lost link counts from the moment it was lost. A last cycle of 0 means no
  // answer yet, which outranks the state of the link and counts from the start of watching, 900.
  const struct {
    bool link_up;
    double last_cycle, now;
    const char* health;
    double link_since;
  } cases[] = {
      {true, 1000, 1060, "ok", 0},
      {true, 1000, 1061, "stale", 1060},
      {false, 1000, 1001, "link down", 1000.5},
      {false, 0, 1001, "never answered", 900},
      {true, 0, 1001, "never answered", 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.health);
    DeviceView d = polled_device(c.last_cycle);
    d.watched_since = 900;
    d.out_v = {true, 53.5f, ""};
    AlarmReport a;
    a.level = 2;
    a.id1 = a.id2 = "419101001001";
    a.alarm_text = "DC low";
    // An active alarm is present in each case, so its absence from /metrics has to come from the
    // health.
    d.alarms[alarm_key(a)] = {a, 990};
    if (!c.link_up) set_link(d, false, 1000.5);

    const bool ok = std::string(c.health) == "ok";
    const std::string m = metrics_of(d, c.now);
    EXPECT_NE(m.find(std::string("ravo36k_device_state{device=\"plant\",site=\"north\",state=\"") +
                     c.health + "\"} 1"),
              std::string::npos)
        << m;
    // Comparing "found" with ok checks both ways at once: present when healthy and absent
    // otherwise.
    EXPECT_EQ(m.find("ravo36k_dc_voltage_volts{") != std::string::npos, ok) << m;
    EXPECT_EQ(m.find("ravo36k_alarm_active{") != std::string::npos, ok) << m;

    SiteSnapshot s;
    s.site = "north";
    s.devices.push_back(d);
    const Json::Value j = state_json(s, c.now)["devices"][0];
    EXPECT_EQ(j["health"].asString(), c.health);
    EXPECT_EQ(j["stale"].asBool(), !ok);
    if (c.last_cycle > 0)
      EXPECT_EQ(j["last_data"].asDouble(), c.last_cycle);
    else
      EXPECT_TRUE(j["last_data"].isNull());
    // A healthy value is a plain number. Otherwise it becomes an object that carries the old
    // number as "last", so a client cannot take it for a current one.
    EXPECT_EQ(j["values"]["out_v"].isDouble(), ok) << j["values"].toStyledString();
    const Json::Value& first = j["alarms"][0];
    if (ok) {
      EXPECT_EQ(first["id"].asString(), "419101001001");
    } else {
      // The failure of communication comes first in the list, where the device's own alarm stands
      // while all is well.
      EXPECT_EQ(first["id"].asString(), "link");
      EXPECT_EQ(first["since"].asDouble(), c.link_since);
      EXPECT_NE(first["text"].asString().find(c.health), std::string::npos);
      EXPECT_EQ(j["values"]["out_v"]["last"].asDouble(), 53.5);
    }
  }
}

// A history that stopped (a full disk) shows on /metrics while polling goes on.
TEST(Metrics, HistoryThatStoppedIsReported) {
  SiteSnapshot s;
  s.site = "north";
  s.devices.push_back(polled_device(1000));
  prometheus::Registry accumulated;
  // The snapshot names no history file yet, and that alone has to keep these metrics out.
  EXPECT_EQ(metrics_text(s, accumulated, 1001).find("ravo36k_history_"), std::string::npos)
      << "reported without a history";
  s.history_file = "site.db";
  // The two counters must still be reported while writing has stopped.
  s.history_writing = false;
  s.history_stored = 12;
  s.history_lost = 3;
  const std::string m = metrics_text(s, accumulated, 1001);
  EXPECT_NE(m.find("ravo36k_history_writing{site=\"north\"} 0"), std::string::npos) << m;
  EXPECT_NE(m.find("ravo36k_history_records_stored_total{site=\"north\"} 12"), std::string::npos);
  EXPECT_NE(m.find("ravo36k_history_records_lost_total{site=\"north\"} 3"), std::string::npos);
}

TEST(Metrics, ActiveAlarmsAndLineCounters) {
  DeviceView d = polled_device(1000);
  AlarmReport a;
  // The level is not set, and the metric is expected to show it as "0".
  a.id1 = a.id2 = "419101001001";
  a.alarm_text = "DC low";
  d.alarms[alarm_key(a)] = {a, 990};
  // The kind label need not be the member's name: frames_sent appears as "sent".
  d.counters.chksum = 4;
  d.counters.frames_sent = 9;
  const std::string m = metrics_of(d, 1001);
  EXPECT_NE(m.find("ravo36k_alarm_active{device=\"plant\",id=\"419101001001\",level=\"0\","
                   "site=\"north\",text=\"DC low\"} 1"),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("ravo36k_line_frames_total{device=\"plant\",kind=\"chksum\",site=\"north\"} 4"),
            std::string::npos);
  EXPECT_NE(m.find("ravo36k_line_frames_total{device=\"plant\",kind=\"sent\",site=\"north\"} 9"),
            std::string::npos);
}

ravo36k_419_Data_t with_voltage(float v) {
  // The braces set the rest of the record to zero, so it has no AC inputs and no rectifiers.
  ravo36k_419_Data_t r{};
  r.dc.voltage = v;
  return r;
}

TEST(Series, AveragesIntoBucketsOnlyWhenThereAreMoreRecordsThanPoints) {
  SeriesRequest q;
  q.from = 0;
  q.to = 100;
  q.fields = {"dc_voltage"};
  q.max_points = 10;  // buckets of 10 s
  SeriesBuilder few(q);
  few.add(1, with_voltage(50));
  few.add(2, with_voltage(52));
  Json::Value a = few.result();
  // Buckets go by time and not by the number of records: 1 s and 2 s both fall into the first ten
  // seconds, although ten points would have had room for them.
  EXPECT_EQ(a["points"].asUInt(), 1u) << "two records in one bucket";
  EXPECT_DOUBLE_EQ(a["series"]["dc_voltage"][0].asDouble(), 51.0);
  // A point stands at the mean time of its records, (1 + 2) / 2, and not at the start or the
  // middle of its bucket.
  EXPECT_DOUBLE_EQ(a["t"][0].asDouble(), 1.5);

  SeriesBuilder many(q);
  for (int t = 0; t < 100; ++t) many.add(t, with_voltage(static_cast<float>(t)));
  Json::Value b = many.result();
  EXPECT_EQ(b["records"].asUInt(), 100u);
  ASSERT_EQ(b["points"].asUInt(), 10u);
  // The last bucket holds 90 to 99, whose mean is 94.5.
  EXPECT_DOUBLE_EQ(b["series"]["dc_voltage"][9].asDouble(), 94.5);

  q.max_points = 0;  // no bucketing: a point per record
  SeriesBuilder each(q);
  each.add(1, with_voltage(50));
  each.add(1.5, with_voltage(52));
  EXPECT_EQ(each.result()["points"].asUInt(), 2u);
}

// /api/history's answer from a file: each bucket's mean, least and
// greatest value, the alarm spans that meet the range with and without an
// end, the streamed text the same as the tree; any finite range is safe.
TEST(HistoryAnswer, BucketsKeepTheirExtremesAndSpansComeFromTheEvents) {
  // mkdtemp writes the name it chose into this buffer, so it has to be an array and not a pointer
  // to a literal.
  char dir[] = "/tmp/ravo_answer_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/h.db";
  const int64_t t0 = 1797584400000;
  {
    // The inner block closes the store before history_answer opens the same file.
    HistoryStore store(file);
    for (int i = 0; i < 100; ++i) {
      // Records 37 and 38 fall into the fourth bucket, 30 to 39 s. They lie ten above and ten
      // below the others, so the mean stays at 50 and only the extremes show them.
      const ravo36k_419_Data_t r = with_voltage(i == 37 ? 60.0f : i == 38 ? 40.0f : 50.0f);
      store.save("dev1", 5535, t0 + i * 1000, reinterpret_cast<const unsigned char*>(&r), sizeof r);
    }
    HistoryEvent e;
    e.device = "dev1";
    e.kind = history_event::ALARM_START;
    e.alarm_id = "0101";
    e.text = "mains failure";
    e.at_ms = t0 + 30000;
    store.add_event(e);
    // The end carries the same alarm_id as the start, and the two make up one span from 30 s to 40
    // s.
    e.kind = history_event::ALARM_END;
    e.at_ms = t0 + 40000;
    store.add_event(e);
    // A second alarm that starts at 90 s and gets no end.
    e.kind = history_event::ALARM_START;
    e.alarm_id = "0202";
    e.at_ms = t0 + 90000;
    store.add_event(e);
  }
  SeriesRequest q;
  q.device = "dev1";
  q.from = static_cast<double>(t0) / 1000;
  q.to = q.from + 100;
  q.fields = {"dc_voltage"};
  q.max_points = 10;
  Json::Value j;
  ASSERT_TRUE(Json::Reader().parse(history_answer(file, q), j));
  EXPECT_EQ(j["records"].asUInt(), 100u);
  ASSERT_EQ(j["points"].asUInt(), 10u);
  EXPECT_DOUBLE_EQ(j["series"]["dc_voltage"][3].asDouble(), 50.0);  // 60 and 40 average out
  EXPECT_DOUBLE_EQ(j["max"]["dc_voltage"][3].asDouble(), 60.0);
  EXPECT_DOUBLE_EQ(j["min"]["dc_voltage"][3].asDouble(), 40.0);
  // The neighbouring bucket must not have taken over the extremes.
  EXPECT_DOUBLE_EQ(j["min"]["dc_voltage"][4].asDouble(), 50.0);
  ASSERT_EQ(j["alarm_spans"].size(), 2u);
  EXPECT_EQ(j["alarm_spans"][0]["id"].asString(), "0101");
  EXPECT_DOUBLE_EQ(j["alarm_spans"][0]["end"].asDouble(), q.from + 40);
  EXPECT_FALSE(j["alarm_spans"][1].isMember("end"));  // still lasting

  // The streamed members are the builder's.
  SeriesBuilder tree(q);
  for (int i = 0; i < 3; ++i) tree.add(q.from + i, with_voltage(50.0f + i));
  std::string text;
  {
    JsonWriter w(text);
    w.begin_object();
    // Writes the members without the braces round them, so the caller has to open and close the
    // object.
    tree.write_members(w);
    w.end_object();
  }
  Json::Value streamed;
  ASSERT_TRUE(Json::Reader().parse(text, streamed));
  const Json::Value want = tree.result();
  // JsonCpp returns the names sorted, so this compares which members there are and not their order
  // in the text.
  EXPECT_EQ(streamed.getMemberNames(), want.getMemberNames());
  for (const char* key : {"from", "to", "points", "records"})
    EXPECT_DOUBLE_EQ(streamed[key].asDouble(), want[key].asDouble()) << key;
  for (const char* key : {"series", "min", "max"})
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(streamed[key]["dc_voltage"][i].asDouble(),
                       want[key]["dc_voltage"][i].asDouble())
          << key << " " << i;
      EXPECT_DOUBLE_EQ(streamed["t"][i].asDouble(), want["t"][i].asDouble());
    }

  // In milliseconds both ranges lie far beyond 64 bits: 1e18 s is 1e21 ms, against a limit of
  // about 9.2e18. The ends have to be clamped, not wrapped, for the 100 records to be found.
  for (const double far : {1e300, 1e18}) {
    q.from = -far;
    q.to = far;
    ASSERT_TRUE(Json::Reader().parse(history_answer(file, q), j));
    EXPECT_EQ(j["records"].asUInt(), 100u) << far;
  }
  // SQLite can leave -wal and -shm files beside the database, and rmdir fails on a directory that
  // is not empty.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
  rmdir(dir);
}

// A wide range is answered from the recorder's summaries where they follow
// each other and from the records elsewhere (here: two hours stored by a
// run that wrote no summaries, as one killed would leave), and the answer
// is the one every record would give: the same buckets, means, extremes.
TEST(HistoryAnswer, SummariesAnswerAsTheRecordsWould) {
  char dir[] = "/tmp/ravo_summaries_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  HistoryPolicy policy;
  policy.file = std::string(dir) + "/h.db";
  const int64_t t0 = 1797584400000;  // on the hour
  // The values vary between 50 and 60, so that a wrongly weighted mean would show. Record 500 dips
  // to 30.
  const auto value = [](int i) {
    return i == 500 ? 30.0f : 50.0f + static_cast<float>((i * 37) % 11);
  };
  std::vector<std::pair<int64_t, float>> stored;
  // Stores one record a minute through a recorder of its own, which ends with the call, and notes
  // each in stored for the comparison.
  const auto run = [&](int from, int to) {
    // The recorder reads this clock by reference, so it is declared first and outlives the
    // recorder.
    auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(t0 + from * 60000));
    HistoryRecorder recorder(
        policy, {"dev1"}, [](const std::string&) {}, [&now] { return now; });
    recorder.wait_when_full();
    for (int i = from; i < to; ++i) {
      const ravo36k_419_Data_t r = with_voltage(value(i));
      recorder.history_saved(0, 5535, reinterpret_cast<const unsigned char*>(&r), sizeof r);
      CycleReport report;
      recorder.cycle_completed(report);
      stored.push_back({t0 + i * 60000, value(i)});
      // The clock moves on after both calls, so that record and cycle fall in the same minute.
      now += std::chrono::minutes(1);
    }
  };
  // Minutes 0 to 599 are the first ten hours; the gap takes hours 10 and 11, and the second run
  // the eight that follow.
  run(0, 600);
  {
    HistoryStore store(policy.file);  // no summaries for these
    for (int i = 600; i < 720; ++i) {
      const ravo36k_419_Data_t r = with_voltage(value(i));
      store.save("dev1", 5535, t0 + i * 60000, reinterpret_cast<const unsigned char*>(&r),
                 sizeof r);
      stored.push_back({t0 + i * 60000, value(i)});
    }
  }
  run(720, 1200);
  SeriesRequest q;
  q.device = "dev1";
  q.from = static_cast<double>(t0) / 1000;
  q.to = q.from + 20 * 3600;
  q.fields = {"dc_voltage"};
  // Twenty hours in twenty points, and t0 is on the hour, so the borders of buckets and summaries
  // coincide.
  q.max_points = 20;  // hour-long buckets, each six summaries
  Json::Value j;
  ASSERT_TRUE(Json::Reader().parse(history_answer(policy.file, q), j));
  // Fed with each stored record one by one, this gives the answer that the summaries have to
  // reproduce.
  SeriesBuilder all(q);
  for (const auto& s : stored) all.add(static_cast<double>(s.first) / 1000, with_voltage(s.second));
  const Json::Value want = all.result();
  EXPECT_EQ(j["records"].asUInt(), 1200u);
  ASSERT_EQ(j["points"].asUInt(), want["points"].asUInt());
  for (Json::ArrayIndex i = 0; i < want["points"].asUInt(); ++i) {
    EXPECT_NEAR(j["t"][i].asDouble(), want["t"][i].asDouble(), 0.001) << i;
    // Sums of sums round differently from one long sum, so the means get a tolerance. The extremes
    // are picked and not computed, so they have to match exactly.
    EXPECT_NEAR(j["series"]["dc_voltage"][i].asDouble(), want["series"]["dc_voltage"][i].asDouble(),
                1e-5)
        << i;
    EXPECT_EQ(j["min"]["dc_voltage"][i].asDouble(), want["min"]["dc_voltage"][i].asDouble()) << i;
    EXPECT_EQ(j["max"]["dc_voltage"][i].asDouble(), want["max"]["dc_voltage"][i].asDouble()) << i;
  }
  // Minute 500 is 8 h 20 min after the start, in the bucket with index 8.
  EXPECT_EQ(j["min"]["dc_voltage"][8].asDouble(), 30.0);  // the dip at record 500
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((policy.file + suffix).c_str());
  rmdir(dir);
}

// The answer's bytes, fixed: a faster writer of its numbers or a faster
// read of its records must leave every character as it was. Five hours of
// records every 30 s whose values take every kind of text (two decimals,
// seven digits, tiny, large, negative, zero), answered with a record a
// bucket and with means of two or three.
TEST(HistoryAnswer, TheAnswersBytesStayAsTheyWere) {
  char dir[] = "/tmp/ravo_golden_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/h.db";
  const int64_t t0 = 1797584400000;
  {
    HistoryStore store(file);
    for (int i = 0; i < 600; ++i) {
      ravo36k_419_Data_t r{};
      // The sizes and hashes below depend on these formulas, so a change to one of them needs new
      // numbers there.
      r.dc.voltage = 53.5f + static_cast<float>(i % 17) * 0.01f;
      r.dc.current = static_cast<float>((i * 7) % 1000) / 10.0f - 20.0f;
      r.rc_value = 1.0f / static_cast<float>(i + 3);
      r.channel_count = 1;
      r.acChannel[0].a = i % 50 == 0 ? 0.0f : 12345.678f + static_cast<float>(i);
      r.rc_count = 2;
      r.rcChannel[0].value = 1e-3f * static_cast<float>(i % 9);
      r.rcChannel[1].value = 3.4e9f + static_cast<float>(i) * 1e5f;
      store.save("dev1", 5535, t0 + i * 30000, reinterpret_cast<const unsigned char*>(&r),
                 sizeof r);
    }
  }
  const auto fnv1a = [](const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    // The loop variable is unsigned, so bytes above 127 are not sign-extended before the xor. The
    // multiplication wraps at 64 bits, as the hash intends.
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
  };
  SeriesRequest q;
  q.device = "dev1";
  q.from = static_cast<double>(t0) / 1000;
  q.to = q.from + 5 * 3600;
  // Five hours are 18000 s. In 1000 points a bucket is 18 s long and holds one record at most, as
  // they are 30 s apart; in 240 points it is 75 s and holds two or three.
  const struct {
    unsigned points;
    std::size_t bytes;
    uint64_t hash;
  } cases[] = {{1000, 123604, 7401306896481124105ull}, {240, 50158, 1714058422128952696ull}};
  for (const auto& c : cases) {
    q.max_points = c.points;
    const std::string text = history_answer(file, q);
    // Checked besides the hash because a changed length says more about what went wrong than a
    // different hash does.
    EXPECT_EQ(text.size(), c.bytes) << c.points;
    EXPECT_EQ(fnv1a(text), c.hash) << c.points;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
  rmdir(dir);
}

TEST(Series, FieldsARecordDoesNotHoldAreNull) {
  ravo36k_419_Data_t r{};
  r.rc_count = 1;
  r.rcChannel[0].value = std::numeric_limits<float>::quiet_NaN();
  // Needs no start value, as the tests look at the returned bool alone.
  double v;
  EXPECT_FALSE(series_value(r, "rc1", v)) << "NaN";
  EXPECT_FALSE(series_value(r, "rc2", v)) << "beyond the count";
  EXPECT_FALSE(series_value(r, "ac1_a", v)) << "no AC input";
  EXPECT_FALSE(series_value(r, "dc2_voltage", v)) << "no second screen";
  // Zero is a value like any other; only what the record lacks, or holds as NaN, counts as
  // missing.
  EXPECT_TRUE(series_value(r, "dc_voltage", v));
  // Names are judged without a record: rc40 is known even if a device has fewer rectifiers.
  // Numbers start at 1 and take no leading zero.
  for (const char* bad : {"rc0", "rc41", "rc01", "ac3_a", "ac1_x", "dc_power", ""})
    EXPECT_FALSE(known_series(bad)) << bad;
  for (const char* good : {"rc1", "rc40", "ac2_f", "dc2_current", "rc_value"})
    EXPECT_TRUE(known_series(good)) << good;
}

TEST(Listen, AddressesAndTheirErrors) {
  // A port alone means the loopback address, so listening for other machines has to be asked for
  // by an address.
  struct Case {
    const char* text;
    const char* host;
    unsigned port;
  } ok[] = {{"8080", "127.0.0.1", 8080},
            {"0", "127.0.0.1", 0},
            {"localhost:81", "127.0.0.1", 81},
            {"0.0.0.0:9100", "0.0.0.0", 9100},
            {"[::1]:8080", "::1", 8080}};
  for (const Case& c : ok) {
    WebSettings s;
    parse_listen(c.text, s);
    EXPECT_EQ(s.host, c.host) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
  }
  // Names other than localhost are refused, not looked up, and an IPv6 address needs its brackets
  // and a port.
  for (const char* bad : {"", "http", "70000", "1.2.3:80", "host.example:80", "[::1]", "[x]:80",
                          "127.0.0.1:", "-1"}) {
    WebSettings s;
    EXPECT_THROW(parse_listen(bad, s), std::invalid_argument) << bad;
  }
  EXPECT_TRUE(is_loopback("127.0.0.1"));
  EXPECT_TRUE(is_loopback("127.8.9.10"));
  EXPECT_TRUE(is_loopback("::1"));
  EXPECT_FALSE(is_loopback("0.0.0.0"));
  EXPECT_FALSE(is_loopback("192.0.2.1"));
  // One object collects the settings step by step, so the order of the checks matters. Beyond
  // loopback a password file is required, and with it either TLS or an explicit yes to plain HTTP,
  // which still brings a warning.
  WebSettings open;
  open.host = "0.0.0.0";
  EXPECT_THROW(check_web_settings(open), std::invalid_argument);
  open.password_file = "users";
  EXPECT_THROW(check_web_settings(open), std::invalid_argument) << "no TLS";
  open.plain_http = true;
  EXPECT_NO_THROW(check_web_settings(open));
  EXPECT_NE(web_settings_warning(open).find("plain HTTP"), std::string::npos);
  // Withdrawn, so that from here on the certificate and key have to satisfy the check by
  // themselves.
  open.plain_http = false;
  open.tls_certificate = "cert.pem";
  EXPECT_THROW(check_web_settings(open), std::invalid_argument) << "a certificate without its key";
  open.tls_key = "key.pem";
  EXPECT_NO_THROW(check_web_settings(open));
  EXPECT_EQ(web_settings_warning(open), "");
}

TEST(Listen, SiteFileSection) {
  Json::Value v(Json::objectValue);
  v["listen"] = "0.0.0.0:9100";
  v["password_file"] = "/etc/ravo36k/http-users";
  v["history_points"] = 500;
  v["tls"]["certificate"] = "/etc/ravo36k/site.pem";
  v["tls"]["key"] = "/etc/ravo36k/site.key";
  v["plain_http"] = false;
  v["host_names"].append("site-17.example.net");
  const WebSettings s = web_settings_from_json(v);
  EXPECT_EQ(s.host, "0.0.0.0");
  EXPECT_EQ(s.max_points, 500u);
  EXPECT_EQ(s.tls_key, "/etc/ravo36k/site.key");
  EXPECT_EQ(s.host_names, std::vector<std::string>{"site-17.example.net"});
  EXPECT_NO_THROW(check_web_settings(s));
  // The last key is not a known member at all, so there the name itself is the problem.
  for (const char* key :
       {"listen", "password_file", "history_points", "tls", "plain_http", "host_names", "passwd"}) {
    // A copy of the good section, so that the one member replaced is all that can be refused.
    Json::Value bad = v;
    bad[key] = Json::Value(Json::objectValue);
    // An object is the right type for tls, so it takes an unknown member to spoil it.
    if (std::string(key) == "tls") bad[key]["cert"] = "x";
    if (std::string(key) == "host_names") bad[key] = 7;
    try {
      web_settings_from_json(bad);
      ADD_FAILURE() << key;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

TEST(Listen, SectionProblemsNameTheMemberAndTheValue) {
  // The messages name the member by its path and repeat the value as JSON, so a text appears in
  // quotes and a number without. The 10.5 has to be refused as it stands: cut to 10 it would be in
  // range.
  const struct {
    const char* section;
    const char* problem;
  } cases[] = {
      {R"([])", "http: must be an object"},
      {R"({"listen": 5})", "http.listen: must be a text (ADDR:PORT), not 5"},
      {R"({"listen": "70000"})",
       "http.listen: listen address 70000: the port must be a whole number from 0 to 65535, not "
       "70000"},
      {R"({"password_file": ""})", "http.password_file: must be a file name, not \"\""},
      {R"({"tls": 5})", "http.tls: must be an object"},
      {R"({"tls": {"key": true}})", "http.tls.key: must be a file name, not true"},
      {R"({"plain_http": "yes"})", "http.plain_http: must be true or false, not \"yes\""},
      {R"({"host_names": 7})", "http.host_names: must be a list: [\"NAME\", ...], not 7"},
      {R"({"host_names": ["a", ""]})", "http.host_names: must hold texts (NAME), not \"\""},
      {R"({"history_points": 10.5})",
       "http.history_points: must be a whole number from 10 to 100000, not 10.5"},
  };
  for (const auto& c : cases) {
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(c.section, v)) << c.section;
    try {
      web_settings_from_json(v);
      ADD_FAILURE() << c.section << " taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.problem);
    }
  }
  Json::Value long_name(Json::objectValue);
  // Type and form are right here, so the length is the one thing left to refuse.
  long_name["host_names"].append(std::string(254, 'a'));
  EXPECT_THROW(web_settings_from_json(long_name), std::invalid_argument) << "254 characters";
}

TEST(Auth, Base64) {
  std::string out;
  EXPECT_TRUE(base64_decode("dGVjaDpzM2NyZXQ=", out));
  EXPECT_EQ(out, "tech:s3cret");
  EXPECT_TRUE(base64_decode("YQ==", out));
  // The earlier result is replaced and not added to.
  EXPECT_EQ(out, "a");
  // Padding has to fill the last group of four exactly and may stand nowhere else, so two encoded
  // texts joined together are refused as well.
  for (const char* bad : {"YQ=", "Y===", "YQ==YQ==", "!!!!", "YQ=a"})
    EXPECT_FALSE(base64_decode(bad, out)) << bad;
}

class PasswordFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    // The temporary stream replaces the old content and closes at the end of the statement, so the
    // text is on disk before the path is returned.
    std::ofstream(path_) << text;
    return path_;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // The process id keeps test processes that run side by side in one directory from sharing the
  // file.
  std::string path_ = "password_file_test." + std::to_string(getpid());
};

// openssl passwd -6 -salt ravo36ktest s3cret
const std::string TECH =
    "tech:$6$ravo36ktest$VDlIRM2qQl3fpA2wpxrjn0CJig0z3Tbn."
    "x8CqXCZEoko/iqWJrL1rrPRY24Xf8zSGY.tpGcPc9gImo/NsJorg1";

// The scheme is passed with its own blanks, so that the cases can vary them or leave them out.
std::string basic(const std::string& scheme, const std::string& pair) {
  static const char* const A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < pair.size(); i += 3) {
    // Three bytes fill 24 bits, which are read out as four groups of six. The casts keep bytes
    // above 127 from spreading their sign over the other bits.
    unsigned n = static_cast<unsigned char>(pair[i]) << 16;
    if (i + 1 < pair.size()) n |= static_cast<unsigned char>(pair[i + 1]) << 8;
    if (i + 2 < pair.size()) n |= static_cast<unsigned char>(pair[i + 2]);
    out += A[(n >> 18) & 63];
    out += A[(n >> 12) & 63];
    // Missing bytes become padding: "a" alone gives 24 and 16, then two signs of padding, "YQ==".
    out += i + 1 < pair.size() ? A[(n >> 6) & 63] : '=';
    out += i + 2 < pair.size() ? A[n & 63] : '=';
  }
  return scheme + out;
}

TEST_F(PasswordFileTest, AcceptsOnlyTheRightUserAndPassword) {
  // Comments, blank lines and a line end with a carriage return are accepted, and so are locked
  // users, whose hash starts with an exclamation mark.
  const PasswordFile f(write("# users\n\n" + TECH + "\r\nlocked:!\nold:!$6$x$y\n"));
  // The scheme's case and the number of blanks after it do not matter. The text with a zero byte
  // is built with its length of 16, as the literal would otherwise end there. crypt works on C
  // strings and would see just the correct password, so such a text has to be refused beforehand.
  // For a locked user neither an empty password nor the mark itself may match.
  const struct {
    std::string header;
    bool accepted;
  } cases[] = {
      {basic("Basic ", "tech:s3cret"), true},
      {basic("basic ", "tech:s3cret"), true},
      {basic("BASIC  ", "tech:s3cret"), true},
      {basic("Basic ", "tech:s3cret1"), false},
      {basic("Basic ", "other:s3cret"), false},
      {basic("Basic ", std::string("tech:s3cret\0junk", 16)), false},
      {basic("Basic ", "tech:s3cret\x01"), false},
      {basic("Basic ", "locked:"), false},
      {basic("Basic ", "locked:!"), false},
      {basic("Basic ", "old:s3cret"), false},
      {basic("Digest ", "tech:s3cret"), false},
      {basic("Basic", "tech:s3cret"), false},
      {basic("Basic ", "tech"), false},
      {"Basic !!notbase64", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.accepts(c.header), c.accepted) << c.header;
}

// Lines that could never let anyone in are refused at start, by line.
TEST_F(PasswordFileTest, RefusesLinesThatCannotMatch) {
  const struct {
    std::string text;
    const char* why;  // in the message; "" for a file without a user
  } cases[] = {
      {"tech:s3cret\n", "line 1: not a crypt(3) hash"},
      {"tech\n", "line 1: expected user:hash"},
      {":$6$x$y\n", "line 1: expected user:hash"},
      {"# x\n" + TECH + "X\n", "line 2: not a crypt(3) hash"},  // a hash cut or added to
      {"tech:$6$ravo36ktest$\n", "line 1: not a crypt(3) hash"},
      {TECH + " \n", "line 1: blank or control"},
      {"admin :" + TECH.substr(5) + "\n", "line 1: blank or control"},
      {"\xEF\xBB\xBF" + TECH + "\n", "line 1: starts with a byte-order mark"},
      {TECH + "\n" + TECH + "\n", "line 2: user tech is given twice"},
      {"tech:\n", "line 1: not a crypt(3) hash"},
      {"# only a comment\n", "no user"},
      {"", "no user"},
  };
  for (const auto& c : cases) {
    write(c.text);
    try {
      // The braces matter: with parentheses this statement would declare a variable named path_
      // and read no file.
      PasswordFile{path_};
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      // A password typed in place of its hash, as in the first case, must not reach the logs
      // through the message.
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
  }
  EXPECT_THROW(PasswordFile{"/nonexistent/users"}, std::runtime_error);
  write("locked:!\n");
  // A file whose one user is locked still loads, unlike one without a user, but lets nobody in.
  EXPECT_FALSE(PasswordFile(path_).accepts(basic("Basic ", "locked:")));
}

}  // namespace
