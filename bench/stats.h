// Order statistics of a set of samples.
#pragma once

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

// The q-quantile (0..1) by the nearest rank; 0 for no samples.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[rank == 0 ? 0 : rank - 1];
}

// samples, median, p99, min, max.
inline Json::Value summary(const std::vector<double>& v) {
  Json::Value j;
  j["samples"] = static_cast<Json::UInt64>(v.size());
  j["median"] = quantile(v, 0.5);
  j["p99"] = quantile(v, 0.99);
  j["min"] = v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
  j["max"] = v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  return j;
}

}  // namespace bench
