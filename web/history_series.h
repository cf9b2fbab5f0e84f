// Series for plotting from the history: chosen fields of a device's records
// over a time range, averaged into at most `max_points` buckets of equal
// width when the range holds more records than that.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "protocol/record.h"
#include "site/record_series.h"
#include "site/record_summary.h"

class JsonWriter;

struct SeriesRequest {
  std::string device;  // the name the records are stored under
  double from = 0;     // Unix seconds
  double to = 0;
  std::vector<std::string> fields;  // empty: every field the records hold
  unsigned max_points = 2000;
};

// Collects the series point by point (records in time order), then answers
// {"device", "from", "to", "records", "points", "t": [...], "series": {...},
// "min": {...}, "max": {...}}: per bucket its mean time, and of each field
// its mean, least and greatest value (null where no record held it).
class SeriesBuilder {
 public:
  explicit SeriesBuilder(const SeriesRequest& request);
  void add(double time, const ravo36k_419_Data_t& record);
  // A summary of records (site/record_summary.h) as if they came one by
  // one at its mean time: all go into that time's bucket.
  void add_summary(double mean_time, uint32_t records, const std::vector<FieldSummary>& fields);
  Json::Value result() const;
  // The same members streamed, in byte order of their names.
  void write_members(JsonWriter& w) const;

 private:
  struct Bucket {
    double t_sum = 0;
    unsigned n = 0;
    std::vector<double> sum;
    std::vector<unsigned> count;
    std::vector<double> min;
    std::vector<double> max;
  };
  void enter_bucket(double time);
  void close_bucket();
  SeriesRequest request_;
  void set_slots();
  std::vector<SeriesField> fields_;
  std::vector<int> slot_;  // series_names() index -> position in fields_, -1: not asked for  //
                           // fixed by the first record when none were asked for
  double width_ = 0;       // 0: one point per record
  long current_ = -1;
  Bucket bucket_;
  unsigned records_ = 0;
  std::vector<double> t_;
  std::vector<std::vector<double>> mean_, min_, max_;  // per field, per closed bucket; NaN: none
};

// "YYYY-MM-DD HH:MM:SS" local time and Unix seconds, both ways.
std::string local_time_text(double unix_seconds);
bool parse_local_time(const std::string& text, double& unix_seconds);
