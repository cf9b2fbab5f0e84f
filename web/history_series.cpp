#include "web/history_series.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>

#include "site/json_out.h"
#include "web/site_state.h"

SeriesBuilder::SeriesBuilder(const SeriesRequest& request) : request_(request) {
  for (const std::string& n : request.fields) fields_.push_back(parse_series_field(n));
  if (request.max_points > 0 && request.to > request.from)
    width_ = (request.to - request.from) / request.max_points;
}

void SeriesBuilder::set_slots() {
  const std::vector<std::string>& names = series_names();
  slot_.assign(names.size(), -1);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == fields_[i].name) slot_[k] = static_cast<int>(i);
}

// Closes the bucket being filled when `time` falls in another (without a
// width every record is a bucket of its own) and sizes the columns to the
// device's fields.
void SeriesBuilder::enter_bucket(double time) {
  const std::size_t n = fields_.size();
  if (mean_.size() != n) {
    mean_.resize(n);
    min_.resize(n);
    max_.resize(n);
  }
  const long index = width_ > 0 ? static_cast<long>((time - request_.from) / width_) : records_;
  if (index != current_) close_bucket();
  current_ = index;
  if (bucket_.sum.size() != n) {
    bucket_.sum.assign(n, 0);
    bucket_.count.assign(n, 0);
    bucket_.min.assign(n, 0);
    bucket_.max.assign(n, 0);
  }
}

void SeriesBuilder::add_summary(double mean_time, uint32_t records,
                                const std::vector<FieldSummary>& fields) {
  if (records == 0) return;
  if (fields_.empty())
    for (const FieldSummary& f : fields)
      fields_.push_back(parse_series_field(series_names()[f.field]));
  if (slot_.empty()) set_slots();
  records_ += records;
  enter_bucket(mean_time);
  bucket_.t_sum += mean_time * records;
  bucket_.n += records;
  for (const FieldSummary& f : fields) {
    const int i = slot_[static_cast<std::size_t>(f.field)];
    if (i < 0 || f.count == 0) continue;
    if (bucket_.count[i] == 0 || f.min < bucket_.min[i]) bucket_.min[i] = f.min;
    if (bucket_.count[i] == 0 || f.max > bucket_.max[i]) bucket_.max[i] = f.max;
    bucket_.sum[i] += f.sum;
    bucket_.count[i] += f.count;
  }
}

void SeriesBuilder::add(double time, const ravo36k_419_Data_t& record) {
  if (fields_.empty()) {
    // Every series this device's first record holds.
    double v;
    for (const std::string& n : series_names()) {
      SeriesField f = parse_series_field(n);
      if (series_value(record, f, v)) fields_.push_back(f);
    }
  }
  ++records_;
  enter_bucket(time);
  const std::size_t n = fields_.size();
  bucket_.t_sum += time;
  ++bucket_.n;
  for (std::size_t i = 0; i < n; ++i) {
    double v;
    if (!series_value(record, fields_[i], v)) continue;
    if (bucket_.count[i] == 0 || v < bucket_.min[i]) bucket_.min[i] = v;
    if (bucket_.count[i] == 0 || v > bucket_.max[i]) bucket_.max[i] = v;
    bucket_.sum[i] += v;
    ++bucket_.count[i];
  }
}

namespace {
constexpr double NONE = std::numeric_limits<double>::quiet_NaN();  // no record held the field
Json::Value number_or_null(double v) { return std::isnan(v) ? Json::Value() : Json::Value(v); }
}  // namespace

void SeriesBuilder::close_bucket() {
  if (bucket_.n == 0) return;
  if (t_.empty() && width_ > 0) {
    // A full range has a bucket per point and one at its end: room for them
    // once, not copied as they grow.
    const std::size_t buckets = std::min<std::size_t>(request_.max_points + 1, 4096);
    t_.reserve(buckets);
    for (auto* columns : {&mean_, &min_, &max_})
      for (std::vector<double>& c : *columns) c.reserve(buckets);
  }
  t_.push_back(bucket_.t_sum / bucket_.n);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const bool any = bucket_.count[i] > 0;
    mean_[i].push_back(any ? bucket_.sum[i] / bucket_.count[i] : NONE);
    min_[i].push_back(any ? bucket_.min[i] : NONE);
    max_[i].push_back(any ? bucket_.max[i] : NONE);
  }
  bucket_.t_sum = 0;
  bucket_.n = 0;
  std::fill(bucket_.sum.begin(), bucket_.sum.end(), 0.0);
  std::fill(bucket_.count.begin(), bucket_.count.end(), 0u);
}

// As result(), streamed: the members in byte order of their names, for a
// caller that wrote "alarm_spans" before and may write "truncated" after.
void SeriesBuilder::write_members(JsonWriter& w) const {
  const bool open = bucket_.n > 0;
  std::vector<std::size_t> order(fields_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return fields_[a].name < fields_[b].name; });
  // The greatest values are written first and their texts kept: where a
  // bucket's least value is the same float (a bucket of one record, a
  // steady value) its text is copied rather than made again.
  struct Text {
    char chars[15];  // a float's shortest JSON text is at most 14 characters
    uint8_t length;  // 0: not kept
  };
  std::vector<Text> greatest;  // per cell, in the order written
  greatest.reserve(fields_.size() * (t_.size() + 1));
  const auto same_float = [](double a, double b) {
    const float fa = static_cast<float>(a), fb = static_cast<float>(b);
    return std::memcmp(&fa, &fb, sizeof fa) == 0;
  };
  // Kind 0: the means; 1: the least values; 2: the greatest values.
  const auto columns = [&](const std::vector<std::vector<double>>& of, auto kind) {
    constexpr int KIND = decltype(kind)::value;
    std::size_t cell = 0;
    const auto put = [&](double v, double greatest_of_bucket) {
      const std::size_t at = cell++;
      if (std::isnan(v)) {
        w.value(Json::Value());
        if constexpr (KIND == 2) greatest.push_back(Text{{}, 0});
      } else if constexpr (KIND == 0) {
        w.value_double7(v);
      } else if constexpr (KIND == 1) {
        if (at < greatest.size() && greatest[at].length > 0 && same_float(v, greatest_of_bucket))
          w.raw16(greatest[at].chars, greatest[at].length);
        else
          w.value(static_cast<float>(v));  // a least or greatest value is a record's float
      } else {
        w.value(static_cast<float>(v));
        const std::string_view t = w.last_number();
        Text kept{{}, 0};
        if (t.size() <= sizeof kept.chars) {
          std::memcpy(kept.chars, t.data(), sizeof kept.chars);  // the value's room holds 32
          kept.length = static_cast<uint8_t>(t.size());
        }
        greatest.push_back(kept);
      }
    };
    w.begin_object();
    for (std::size_t i : order) {
      w.key(fields_[i].name).begin_array();
      if (i < of.size()) {
        const std::vector<double>& values = of[i];
        for (std::size_t j = 0; j < values.size(); ++j)
          put(values[j], KIND == 1 ? max_[i][j] : 0.0);
      }
      if (open) {
        const bool none = i >= bucket_.count.size() || bucket_.count[i] == 0;
        put(none        ? NONE
            : KIND == 0 ? bucket_.sum[i] / bucket_.count[i]
            : KIND == 1 ? bucket_.min[i]
                        : bucket_.max[i],
            none ? NONE : bucket_.max[i]);
      }
      w.end_array();
    }
    w.end_object();
  };
  w.key("device").value(request_.device);
  w.key("from").value(Json::Value(request_.from));
  w.key("max");
  columns(max_, std::integral_constant<int, 2>{});
  w.key("min");
  columns(min_, std::integral_constant<int, 1>{});
  w.key("points").value(static_cast<uint64_t>(t_.size() + (open ? 1 : 0)));
  w.key("records").value(static_cast<uint64_t>(records_));
  w.key("series");
  columns(mean_, std::integral_constant<int, 0>{});  // the mean of each bucket
  w.key("t").begin_array();
  for (double v : t_) w.value_number(v);
  if (open) w.value_number(bucket_.t_sum / bucket_.n);
  w.end_array();
  w.key("to").value(Json::Value(request_.to));
}

// The closed buckets and the open one, which stays open.
Json::Value SeriesBuilder::result() const {
  const bool open = bucket_.n > 0;
  Json::Value j(Json::objectValue);
  j["device"] = request_.device;
  j["from"] = request_.from;
  j["to"] = request_.to;
  j["records"] = records_;
  j["points"] = static_cast<Json::UInt>(t_.size() + (open ? 1 : 0));
  Json::Value t(Json::arrayValue);
  for (double v : t_) t.append(v);
  if (open) t.append(bucket_.t_sum / bucket_.n);
  j["t"] = t;
  const auto columns = [&](const std::vector<std::vector<double>>& of, int kind) {
    Json::Value series(Json::objectValue);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      Json::Value& s = series[fields_[i].name] = Json::Value(Json::arrayValue);
      if (i < of.size())
        for (double v : of[i]) s.append(number_or_null(v));
      if (!open) continue;
      if (i >= bucket_.count.size() || bucket_.count[i] == 0)
        s.append(Json::Value());
      else
        s.append(kind == 0   ? bucket_.sum[i] / bucket_.count[i]
                 : kind == 1 ? bucket_.min[i]
                             : bucket_.max[i]);
    }
    return series;
  };
  j["series"] = columns(mean_, 0);  // the mean of each bucket
  j["min"] = columns(min_, 1);
  j["max"] = columns(max_, 2);
  return j;
}

std::string local_time_text(double unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool parse_local_time(const std::string& text, double& unix_seconds) {
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      static_cast<std::size_t>(consumed) != text.size())
    return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  unix_seconds = static_cast<double>(t);
  return true;
}
