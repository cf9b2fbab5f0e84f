#include "web/history_series.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "web/site_state.h"

namespace {

bool screen_value(const dc_screen_t& s, const std::string& what, double& out) {
  if (what == "voltage") {
    const float v = s.voltage;
    out = v;
    return true;
  }
  if (what == "current") {
    const float v = s.current;
    out = v;
    return true;
  }
  return false;
}

// "rc12" -> 12; 0 when the text is not rcN with N in 1..capacity.
int numbered(const std::string& name, const char* prefix, int capacity) {
  const std::size_t n = std::char_traits<char>::length(prefix);
  if (name.compare(0, n, prefix) != 0 || name.size() <= n || name.size() > n + 2) return 0;
  int v = 0;
  for (std::size_t i = n; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    v = v * 10 + (name[i] - '0');
  }
  return v >= 1 && v <= capacity && name[n] != '0' ? v : 0;
}

std::vector<std::string> all_names() {
  std::vector<std::string> v = {"dc_voltage", "dc_current", "dc2_voltage", "dc2_current"};
  for (int i = 1; i <= AC_CHANNEL_CAPACITY; ++i)
    for (const char* p : {"a", "b", "c", "f"}) v.push_back("ac" + std::to_string(i) + "_" + p);
  v.push_back("rc_value");
  for (int i = 1; i <= RC_CHANNEL_CAPACITY; ++i) v.push_back("rc" + std::to_string(i));
  return v;
}

}  // namespace

bool series_value(const ravo36k_419_Data_t& r, const std::string& name, double& out) {
  bool ok = false;
  if (name.compare(0, 3, "dc_") == 0) {
    ok = screen_value(r.dc, name.substr(3), out);
  } else if (name.compare(0, 4, "dc2_") == 0) {
    if (!dc_screen_present(r.dc2)) return false;
    ok = screen_value(r.dc2, name.substr(4), out);
  } else if (name == "rc_value") {
    const float v = r.rc_value;
    out = v;
    ok = true;
  } else if (name.size() == 5 && name.compare(0, 2, "ac") == 0 && name[3] == '_') {
    const int input = name[2] - '0';
    if (input < 1 || input > AC_CHANNEL_CAPACITY || input > r.channel_count) return false;
    const ac_channel_t& c = r.acChannel[input - 1];
    float v;
    switch (name[4]) {
      case 'a':
        v = c.a;
        break;
      case 'b':
        v = c.b;
        break;
      case 'c':
        v = c.c;
        break;
      case 'f':
        v = c.f;
        break;
      default:
        return false;
    }
    out = v;
    ok = true;
  } else if (const int k = numbered(name, "rc", RC_CHANNEL_CAPACITY)) {
    if (k > r.rc_count) return false;
    const float v = r.rcChannel[k - 1].value;
    out = v;
    ok = true;
  }
  return ok && std::isfinite(out);
}

bool known_series(const std::string& name) {
  for (const std::string& n : all_names())
    if (n == name) return true;
  return false;
}

SeriesBuilder::SeriesBuilder(const SeriesRequest& request) : request_(request) {
  names_ = request.fields;
  if (request.max_points > 0 && request.to > request.from)
    width_ = (request.to - request.from) / request.max_points;
}

void SeriesBuilder::add(double time, const ravo36k_419_Data_t& record) {
  if (names_.empty()) {
    // Every series this device's first record holds.
    double v;
    for (const std::string& n : all_names())
      if (series_value(record, n, v)) names_.push_back(n);
  }
  if (points_.size() != names_.size()) points_.resize(names_.size());
  ++records_;
  const long index = width_ > 0 ? static_cast<long>((time - request_.from) / width_) : records_;
  if (index != current_) close_bucket();
  current_ = index;
  if (bucket_.sum.size() != names_.size()) {
    bucket_.sum.assign(names_.size(), 0);
    bucket_.count.assign(names_.size(), 0);
  }
  bucket_.t_sum += time;
  ++bucket_.n;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    double v;
    if (!series_value(record, names_[i], v)) continue;
    bucket_.sum[i] += v;
    ++bucket_.count[i];
  }
}

void SeriesBuilder::close_bucket() {
  if (bucket_.n == 0) return;
  t_.push_back(bucket_.t_sum / bucket_.n);
  for (std::size_t i = 0; i < names_.size(); ++i)
    points_[i].push_back(bucket_.count[i] ? Json::Value(bucket_.sum[i] / bucket_.count[i])
                                          : Json::Value());
  bucket_ = Bucket{};
}

Json::Value SeriesBuilder::result() const {
  SeriesBuilder copy = *this;  // closing the open bucket must not change this one
  copy.close_bucket();
  Json::Value j(Json::objectValue);
  j["device"] = request_.device;
  j["from"] = request_.from;
  j["to"] = request_.to;
  j["records"] = records_;
  j["points"] = static_cast<Json::UInt>(copy.t_.size());
  Json::Value t(Json::arrayValue);
  for (double v : copy.t_) t.append(v);
  j["t"] = t;
  Json::Value series(Json::objectValue);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    Json::Value s(Json::arrayValue);
    if (i < copy.points_.size())
      for (const Json::Value& v : copy.points_[i]) s.append(v);
    series[names_[i]] = s;
  }
  j["series"] = series;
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
