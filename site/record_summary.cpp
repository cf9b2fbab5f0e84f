/*
 * Folds records into a running count, least, greatest and sum per series, and packs them into a
 * byte string that decode_summary reads back. add gathers, take encodes and resets, so one builder
 * serves span after span. take and decode_summary must handle the members in the same order.
 */
#include "site/record_summary.h"

#include <algorithm>
#include <cstring>

#include "site/record_series.h"

namespace {

// The data: a version byte (1), then per field that any record held: its
// index (1 byte), count (4), least and greatest (4 each, float), sum (8,
// double), in the machine's byte order (little-endian, like the record).
constexpr unsigned char VERSION = 1;
// This is 21 bytes, written without padding: data with two fields is 1 + 2 * 21 = 43 bytes long.
constexpr std::size_t FIELD_BYTES = 1 + 4 + 4 + 4 + 8;

// Names are parsed once; add walks this list and fields_ in step, index for index.
const std::vector<SeriesField>& parsed_fields() {
  static const std::vector<SeriesField> fields = [] {
    std::vector<SeriesField> v;
    for (const std::string& n : series_names()) v.push_back(parse_series_field(n));
    return v;
  }();
  return fields;
}

template <class T>
void put(std::string& out, T v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

// Moves p past the value without a bounds check, so the length must be verified first, as
// decode_summary does.
template <class T>
T get(const char*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

}  // namespace

void SummaryBuilder::add(int64_t at_ms, const ravo36k_419_Data_t& record) {
  const std::vector<SeriesField>& parsed = parsed_fields();
  if (fields_.size() != parsed.size()) {
    fields_.assign(parsed.size(), FieldSummary{});
    for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i].field = static_cast<int>(i);
  }
  // records_ must still be the old count here: clear() leaves first_ and last_ as they were, and
  // only a zero count makes the first record replace them.
  first_ = records_ == 0 ? at_ms : std::min(first_, at_ms);
  last_ = records_ == 0 ? at_ms : std::max(last_, at_ms);
  t_sum_ += static_cast<double>(at_ms);
  ++records_;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    double v;
    // A series the record lacks is not counted, so a field's count may be lower than records_.
    if (!series_value(record, parsed[i], v)) continue;
    FieldSummary& f = fields_[i];
    const float x = static_cast<float>(v);
    f.min = f.count == 0 ? x : std::min(f.min, x);
    f.max = f.count == 0 ? x : std::max(f.max, x);
    f.sum += v;
    ++f.count;
  }
}

void SummaryBuilder::clear() {
  fields_.clear();
  records_ = 0;
  t_sum_ = 0;
}

HistorySummary SummaryBuilder::take(const std::string& device) {
  HistorySummary m;
  m.device = device;
  m.first_ms = first_;
  m.last_ms = last_;
  m.records = records_;
  // An empty builder falls back to first_ instead of dividing by zero.
  m.mean_ms = records_ ? static_cast<int64_t>(t_sum_ / records_) : first_;
  m.data.push_back(static_cast<char>(VERSION));
  for (const FieldSummary& f : fields_) {
    if (f.count == 0) continue;
    m.data.push_back(static_cast<char>(f.field));
    put(m.data, f.count);
    put(m.data, f.min);
    put(m.data, f.max);
    put(m.data, f.sum);
  }
  clear();
  return m;
}

bool decode_summary(const std::string& data, std::vector<FieldSummary>& out) {
  out.clear();
  // A version byte alone passes and yields no fields.
  if (data.empty() || static_cast<unsigned char>(data[0]) != VERSION ||
      (data.size() - 1) % FIELD_BYTES != 0)
    return false;
  const std::size_t names = series_names().size();
  const char* p = data.data() + 1;
  for (std::size_t i = 0; i < (data.size() - 1) / FIELD_BYTES; ++i) {
    FieldSummary f;
    f.field = static_cast<unsigned char>(*p++);
    f.count = get<uint32_t>(p);
    f.min = get<float>(p);
    f.max = get<float>(p);
    f.sum = get<double>(p);
    // Fields decoded before a bad index stay in out, so use out only after a true return.
    if (static_cast<std::size_t>(f.field) >= names) return false;
    out.push_back(f);
  }
  return true;
}
