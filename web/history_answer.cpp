#include "web/history_answer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "site/json_out.h"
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
  store.range(r.device, range, [&](const HistoryEntry& e) {
    if (++rows > max_rows) {
      truncated = true;
      return false;
    }
    if (e.record.size() != sizeof rec) return true;
    std::memcpy(&rec, e.record.data(), sizeof rec);
    series.add(static_cast<double>(e.at_ms) / 1000.0, rec);
    return true;
  });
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
