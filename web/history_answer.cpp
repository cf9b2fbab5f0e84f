#include "web/history_answer.h"

#include <cmath>
#include <cstring>

#include "store/history_store.h"

Json::Value history_answer(const std::string& file, const SeriesRequest& r,
                           std::size_t max_rows) {
  SeriesBuilder series(r);
  HistoryStore store(file, HistoryStore::Access::read_only);
  HistoryRange range;
  range.since_ms = static_cast<int64_t>(std::floor(r.from * 1000));
  range.until_ms = static_cast<int64_t>(std::ceil(r.to * 1000));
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
  Json::Value j = series.result();
  if (truncated) j["truncated"] = true;  // more rows than one request reads: narrow the range
  // The spans of alarms that meet the range, from the stored events, in the
  // form /api/state gives them; one still lasting (or whose end the run
  // never saw) has no end.
  Json::Value spans(Json::arrayValue);
  for (const HistoryEvent& e : store.alarm_spans(r.device, range)) {
    Json::Value x(Json::objectValue);
    x["id"] = e.alarm_id;
    x["text"] = e.text;
    x["start"] = static_cast<double>(e.at_ms) / 1000.0;
    if (e.end_ms > 0) x["end"] = static_cast<double>(e.end_ms) / 1000.0;
    spans.append(x);
  }
  j["alarm_spans"] = spans;
  return j;
}
