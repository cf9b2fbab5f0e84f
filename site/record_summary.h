// Summaries of a device's stored records, written beside them by the
// recorder (one per device every ten minutes) so that a wide range is
// answered from a few thousand summaries instead of every record. A summary
// holds, per plotted field (site/record_series.h) that its records held,
// how many did, the least, the greatest and the summed value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/record.h"
#include "store/history_store.h"

// The span of one summary: records are summed by the ten minutes of UTC time they fall in.
constexpr int64_t SUMMARY_SPAN_MS = 10 * 60 * 1000;

struct FieldSummary {
  int field = 0;  // its index in series_names()
  uint32_t count = 0;
  float min = 0;
  float max = 0;
  double sum = 0;
};

class SummaryBuilder {
 public:
  void add(int64_t at_ms, const ravo36k_419_Data_t& record);
  bool empty() const { return records_ == 0; }
  // The summary so far under `device`, and a fresh start.
  HistorySummary take(const std::string& device);
  void clear();

 private:
  std::vector<FieldSummary> fields_;  // by series_names() index
  uint32_t records_ = 0;
  int64_t first_ = 0, last_ = 0;
  double t_sum_ = 0;
};

// The fields of a summary's data; false when it is not one.
bool decode_summary(const std::string& data, std::vector<FieldSummary>& out);
