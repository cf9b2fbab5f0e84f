#include "web/history_answer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "site/json_out.h"
#include "site/record_summary.h"
#include "store/history_store.h"

std::string history_answer(const std::string& file, const SeriesRequest& r, std::size_t max_rows) {
  SeriesBuilder series(r);
  HistoryStore store(file, HistoryStore::Access::read_only);
  HistoryRange range;
  // Seconds from a request may be anything finite: kept within what an
  // instant can be (years -300 000 to 300 000) before they become integers.
  const auto ms = [](double v) { return static_cast<int64_t>(std::max(-1e16, std::min(1e16, v))); };
  range.since_ms = ms(std::floor(r.from * 1000));
  range.until_ms = ms(std::ceil(r.to * 1000));
  std::size_t rows = 0;
  bool truncated = false;
  ravo36k_419_Data_t rec{};
  const auto records = [&](int64_t from, int64_t to) {
    if (from > to || truncated) return;
    HistoryRange part;
    part.since_ms = from;
    part.until_ms = to;
    store.range(r.device, part, [&](const HistoryEntry& e) {
      if (++rows > max_rows) {
        truncated = true;
        return false;
      }
      if (e.record.size() != sizeof rec) return true;
      std::memcpy(&rec, e.record.data(), sizeof rec);
      series.add(static_cast<double>(e.at_ms) / 1000.0, rec);
      return true;
    });
  };
  // Buckets of twenty minutes or more are filled from the summaries the
  // recorder wrote, and from the records only where there are none (the
  // edges of the range, the ten minutes under way, files from before).
  const double width_ms = r.max_points > 0 ? (r.to - r.from) * 1000 / r.max_points : 0;
  if (width_ms >= 2.0 * SUMMARY_SPAN_MS) {
    int64_t covered = range.since_ms;
    std::vector<FieldSummary> fields;
    store.summaries(r.device, range, [&](const HistorySummary& m) {
      if (m.first_ms < covered || !decode_summary(m.data, fields)) return true;
      // Records lie between summaries only where a run's summaries do not follow each other.
      if (m.after_ms == 0 || m.after_ms != covered - 1) records(covered, m.first_ms - 1);
      series.add_summary(static_cast<double>(m.mean_ms) / 1000.0, m.records, fields);
      covered = m.last_ms + 1;
      return !truncated;
    });
    records(covered, range.until_ms);
  } else {
    records(range.since_ms, range.until_ms);
  }
  // The spans of alarms that meet the range, from the stored events, in the
  // form /api/state gives them; one still lasting (or whose end the run
  // never saw) has no end.
  std::string out;
  {
    JsonWriter w(out);
    w.begin_object().key("alarm_spans").begin_array();
    for (const HistoryEvent& e : store.alarm_spans(r.device, range)) {
      w.begin_object();
      if (e.end_ms > 0) w.key("end").value(Json::Value(static_cast<double>(e.end_ms) / 1000.0));
      w.key("id").value(e.alarm_id);
      w.key("start").value(Json::Value(static_cast<double>(e.at_ms) / 1000.0));
      w.key("text").value(e.text);
      w.end_object();
    }
    w.end_array();
    series.write_members(w);
    if (truncated) w.key("truncated").value(true);  // more rows than one request reads
    w.end_object();
  }
  return out;
}
