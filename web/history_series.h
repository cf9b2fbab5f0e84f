// Series for plotting from the history: chosen fields of a device's records
// over a time range, averaged into at most `max_points` buckets of equal
// width when the range holds more records than that.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "protocol/record.h"

class JsonWriter;

struct SeriesRequest {
  std::string device;  // the name the records are stored under
  double from = 0;     // Unix seconds
  double to = 0;
  std::vector<std::string> fields;  // empty: every field the records hold
  unsigned max_points = 2000;
};

// The names a request may ask for: dc_voltage, dc_current, dc2_voltage,
// dc2_current, ac1_a .. ac2_f, rc_value, rc1 .. rc40.
bool known_series(const std::string& name);

// A series name parsed once, for reading it from many records.
struct SeriesField {
  enum Kind { none, dc, dc2, rc_value, ac, rc } kind = none;
  int index = 0;  // ac: the input (1, 2); rc: the rectifier (1 ..)
  char part = 0;  // dc: 'v' or 'i'; ac: 'a', 'b', 'c' or 'f'
  std::string name;
};
SeriesField parse_series_field(const std::string& name);
bool series_value(const ravo36k_419_Data_t& r, const SeriesField& field, double& out);

// A field's value in a record; false when the record does not hold it (a
// rectifier beyond the count, an input beyond the inputs, a NaN).
bool series_value(const ravo36k_419_Data_t& r, const std::string& name, double& out);

// Collects the series point by point (records in time order), then answers
// {"device", "from", "to", "records", "points", "t": [...], "series": {...},
// "min": {...}, "max": {...}}: per bucket its mean time, and of each field
// its mean, least and greatest value (null where no record held it).
class SeriesBuilder {
 public:
  explicit SeriesBuilder(const SeriesRequest& request);
  void add(double time, const ravo36k_419_Data_t& record);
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
  void close_bucket();
  SeriesRequest request_;
  std::vector<SeriesField> fields_;  // fixed by the first record when none were asked for
  double width_ = 0;                 // 0: one point per record
  long current_ = -1;
  Bucket bucket_;
  unsigned records_ = 0;
  std::vector<double> t_;
  std::vector<std::vector<double>> mean_, min_, max_;  // per field, per closed bucket; NaN: none
};

// "YYYY-MM-DD HH:MM:SS" local time and Unix seconds, both ways.
std::string local_time_text(double unix_seconds);
bool parse_local_time(const std::string& text, double& unix_seconds);
