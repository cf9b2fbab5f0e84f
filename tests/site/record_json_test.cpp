// The record JSON is made from the field table: every field the table names
// for it is there once, in its place, with the value the table reads.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstring>
#include <memory>
#include <string>

#include "site/record_fields.h"
#include "site/record_view.h"

namespace {

Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value v;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

// "acChannel[1].p40_44" -> doc["acChannel"][1]["p40_44"]; null when absent.
Json::Value at_path(const Json::Value& doc, const std::string& path) {
  Json::Value v = doc;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = path.find('.', from);
    const std::string part = path.substr(from, dot == std::string::npos ? dot : dot - from);
    const std::size_t bracket = part.find('[');
    const std::string key = part.substr(0, bracket);
    if (!v.isObject() || !v.isMember(key)) return Json::Value();
    v = Json::Value(v[key]);
    if (bracket != std::string::npos) {
      const auto index = static_cast<Json::ArrayIndex>(std::stoul(part.substr(bracket + 1)));
      if (!v.isArray() || index >= v.size()) return Json::Value();
      v = Json::Value(v[index]);
    }
    if (dot == std::string::npos) return v;
    from = dot + 1;
  }
}

// Values (a number, a list, the time) with blocks and objects opened.
std::size_t values_in(const Json::Value& v) {
  if (v.isObject()) {
    std::size_t n = 0;
    for (const std::string& key : v.getMemberNames()) n += values_in(v[key]);
    return n;
  }
  if (v.isArray() && v.size() && v[0].isObject()) {
    std::size_t n = 0;
    for (const Json::Value& block : v) n += values_in(block);
    return n;
  }
  return 1;
}

// Floats compare as floats: the text is the shortest that reads back as one.
bool same_value(const Json::Value& table, const Json::Value& json) {
  if (table.isArray()) {
    if (!json.isArray() || json.size() != table.size()) return false;
    for (Json::ArrayIndex i = 0; i < table.size(); ++i)
      if (!same_value(table[i], json[i])) return false;
    return true;
  }
  if (table.isDouble()) return json.isNumeric() && json.asFloat() == table.asFloat();
  return table == json;
}

TEST(RecordJson, EveryTableFieldOnceInItsPlaceWithTheTablesValue) {
  // Every block shown, list counts above and below their capacity, and
  // small bytes so that no float is NaN.
  ravo36k_419_Data_t r;
  auto* bytes = reinterpret_cast<unsigned char*>(&r);
  for (std::size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<unsigned char>(i * 7 % 61);
  r.channel_count = AC_CHANNEL_CAPACITY;
  r.rc_count = RC_CHANNEL_CAPACITY;
  std::string text;
  {
    JsonWriter j(text);
    write_record_json(j, r);
  }
  const Json::Value doc = parse(text);

  std::size_t named = 0;
  for (const RecordField& f : record_fields()) {
    if (f.json_name.empty()) {
      EXPECT_EQ(f.kind, FieldKind::reserved) << f.name;
      continue;
    }
    ++named;
    const Json::Value got = at_path(doc, f.json_name);
    EXPECT_TRUE(same_value(field_value_json(f, bytes), got))
        << f.name << " at " << f.json_name << ": " << one_line_json(got);
  }
  EXPECT_EQ(values_in(doc), named);  // nothing twice, nothing the table lacks
}

}  // namespace
