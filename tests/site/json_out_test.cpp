// The tool's JSON: floats read back as the same float in the fewest digits,
// NaN and the infinities as fixed strings, and everything else as JsonCpp
// writes it, so a reader sees the same document as before.
#include "site/json_out.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "protocol/record.h"
#include "site/number_text.h"
#include "site/record_view.h"

namespace {

// The general shortest form with the fraction JSON readers expect: 50.0.
std::string reference(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string json_float(float v) {
  std::string s;
  append_json_float(s, v);
  return s;
}

uint32_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

float from_bits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// What a program reading the JSON gets back: through double, as most readers do.
float read_back(const std::string& text) {
  return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value v;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

TEST(JsonFloat, IsTheShortestTextThatReadsBackAsTheSameFloat) {
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {219.8f, "219.8"},
      {53.5f, "53.5"},
      {50.0f, "50.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.05f, "0.05"},
      {-47.25f, "-47.25"},
      {0.1f, "0.1"},
      {1e-45f, "1e-45"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {1.3563156e-19f, "1.3563156e-19"},  // four 20H filler bytes
      {8388607.5f, "8388607.5"},
      {0.3333333f, "0.3333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_float(c.v), c.text) << c.text;
}

// The quick path for values with few decimals must agree with the general
// algorithm everywhere, and every text must read back bit for bit.
TEST(JsonFloat, AgreesWithTheGeneralAlgorithmAndReadsBack) {
  std::mt19937 random(1363);
  auto check = [](float v) {
    const std::string text = json_float(v);
    ASSERT_EQ(text, reference(v)) << std::hexfloat << v;
    ASSERT_EQ(bits_of(read_back(text)), bits_of(v)) << text;
  };
  for (int i = 0; i < 300000; ++i) {
    const float v = from_bits(random());
    if (!std::isnan(v) && !std::isinf(v)) check(v);
  }
  for (int k = -200000; k <= 200000; ++k) check(static_cast<float>(k) / 100.0f);
  for (float v = 0.01f; v < 8388608.0f; v *= 1.37f) {
    check(v);
    check(std::nextafter(v, 0.0f));
    check(std::nextafter(v, INFINITY));
  }
  for (int e = -7; e <= 23; ++e)
    check(std::ldexp(1.0f, e));  // interval halves below a power of two
}

TEST(JsonFloat, NonNumbersAreStrings) {
  EXPECT_EQ(json_float(std::numeric_limits<float>::quiet_NaN()), "\"NaN\"");
  EXPECT_EQ(json_float(from_bits(0xFFFFFFFF)), "\"NaN\"");
  EXPECT_EQ(json_float(std::numeric_limits<float>::infinity()), "\"Infinity\"");
  EXPECT_EQ(json_float(-std::numeric_limits<float>::infinity()), "\"-Infinity\"");
  Json::Value tree(Json::objectValue);
  tree["nan"] = std::nan("");
  tree["inf"] = -HUGE_VAL;
  EXPECT_EQ(one_line_json(tree), "{\"inf\":\"-Infinity\",\"nan\":\"NaN\"}");
}

// A bucket's mean is written with seven significant digits, as the general
// algorithm gives them: the quick path must agree on every kind of double,
// around powers of ten, at and beside the ties it leaves to that algorithm.
TEST(JsonDouble7, AgreesWithTheGeneralAlgorithm) {
  auto check = [](double v) {
    char buf[48];
    char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7).ptr;
    std::string want(buf, end);
    if (want.find_first_of(".e") == std::string::npos) want += ".0";
    std::string got;
    JsonWriter w(got);
    w.value_double7(v);
    w.flush();
    ASSERT_EQ(got, want) << std::hexfloat << v;
  };
  std::mt19937_64 random(1363);
  std::uniform_real_distribution<double> exponent(-7, 17);
  for (int i = 0; i < 200000; ++i) {
    const double v = std::pow(10.0, exponent(random)) * (random() & 1 ? 1 : -1);
    check(v);
    check(static_cast<float>(v));
  }
  for (int i = 0; i < 100000; ++i) {  // means of a few floats with two decimals
    const unsigned n = 1 + random() % 5;
    double sum = 0;
    for (unsigned k = 0; k < n; ++k) sum += static_cast<float>((random() % 200000) / 100.0 - 500);
    check(sum / n);
  }
  for (int e = -6; e <= 16; ++e) {
    const double p = std::pow(10.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), p * 0.99999995,
                     p * 0.9999999499999, p * 0.99999994, p * 1.0000005, p * 1.00000049999999})
      check(v);
  }
  for (double v : {0.0, -0.0, 1234567.5, 1234568.5, 12345675.0, 0.125, 2.5, 1e-4, 9.99999949e-5,
                   999999.5, 9999999.5, 99999995.0, 1e15, 999999999999999.9, 1.0 / 3, -2.0 / 3})
    check(v);
}

// The text tables print as printf's "%.2f" did, digit for digit.
TEST(FixedText, MatchesPrintfForEveryKindOfValue) {
  std::mt19937 random(419);
  auto check = [](double v, int digits) {
    char want[512];
    std::snprintf(want, sizeof want, "%.*f", digits, v);
    std::string got;
    append_fixed(got, v, digits);
    ASSERT_EQ(got, want) << std::hexfloat << v << " digits " << digits;
  };
  for (int digits = 0; digits <= 3; ++digits) {
    for (int i = 0; i < 100000; ++i) {
      const float f = from_bits(random());
      check(f, digits);
    }
    for (int k = -30000; k <= 30000; ++k) {
      check(static_cast<float>(k) / 1000.0f, digits);
      check(k * 0.0005, digits);  // doubles, and exact ties such as 0.0625
    }
    for (double v : {0.0, -0.0, 0.125, 2.5, 3.5, -0.0001, 999999999.0, 1e9, 1e300, 1.0 / 3})
      check(v, digits);
  }
  check(std::nan(""), 2);
  check(-HUGE_VAL, 2);
}

// Trees without floats come out exactly as JsonCpp writes them on one line.
TEST(OneLineJson, WritesTreesAsJsonCppDoes) {
  Json::Value v(Json::objectValue);
  v["text"] = std::string("quote \" backslash \\ tab \t line \n bell \x07 esc \x1f end");
  v["utf8"] = "数据已超时";
  v["int"] = -42;
  v["big"] = static_cast<Json::UInt64>(18446744073709551615ull);
  v["bool"] = true;
  v["null"] = Json::Value();
  v["empty_list"] = Json::Value(Json::arrayValue);
  v["empty_object"] = Json::Value(Json::objectValue);
  v["list"].append(1);
  v["list"].append("two");
  v["list"].append(Json::Value(Json::objectValue))["z"] = 0;
  v["b"]["a"] = 1;
  v["B"] = 2;  // names in byte order: upper case first
  v["half"] = 0.5;
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  EXPECT_EQ(one_line_json(v), Json::writeString(b, v));
}

TEST(OneLineJson, ADoubleThatIsAFloatIsWrittenAsTheFloat) {
  Json::Value v(Json::arrayValue);
  v.append(static_cast<double>(219.8f));
  v.append(0.1);  // no float: the shortest double
  v.append(1e300);
  EXPECT_EQ(one_line_json(v), "[219.8,0.1,1e+300]");
}

TEST(JsonWriter, StreamsMembersWithCommasWhereTheyBelong) {
  std::string out;
  JsonWriter j(out);
  j.begin_object();
  j.key("a").begin_array().value(1u).value(-2).value(2.5f).end_array();
  j.key("b").begin_object().end_object();
  j.key("c")
      .begin_array()
      .begin_object()
      .key("x")
      .value(true)
      .end_object()
      .begin_array()
      .end_array()
      .end_array();
  j.key("d").value_double7(1020.8333333);
  j.key("e").value("t\"");
  j.end_object();
  j.flush();
  EXPECT_EQ(out,
            "{\"a\":[1,-2,2.5],\"b\":{},\"c\":[{\"x\":true},[]],\"d\":1020.833,\"e\":\"t\\\"\"}");
  EXPECT_EQ(one_line_json(parse(out)), out);
}

// The streamed record is the document the tree writer made, member for member.
TEST(RecordJson, StreamedRecordIsTheSameDocumentInTheSameOrder) {
  ravo36k_419_Data_t r{};
  r.data_id = 5535;
  r.channel_count = 2;
  r.acChannel[0].a = 220.5f;
  r.acChannel[1].f = 50.25f;
  r.acChannel[0].p40_44_count = 2;
  r.acChannel[0].p40_44[1] = 7;
  r.rc_count = 41;  // more than the capacity: the list stops there
  r.rc_value = 53.5f;
  r.rcChannel[39].p41_41_count = 200;
  r.dc.voltage = std::numeric_limits<float>::quiet_NaN();
  r.dc.m_count = 2;
  r.dc2.current = -std::numeric_limits<float>::infinity();
  std::string out;
  JsonWriter j(out);
  write_record_json(j, r);
  j.flush();
  const Json::Value doc = parse(out);
  EXPECT_EQ(one_line_json(doc), out);  // JsonCpp's member order: ours
  EXPECT_EQ(doc["rcChannel"].size(), static_cast<unsigned>(RC_CHANNEL_CAPACITY));
  EXPECT_EQ(doc["rcChannel"][39]["p41_41"].size(), 4u);
  EXPECT_EQ(doc["dc"]["voltage"], "NaN");
  EXPECT_EQ(doc["dc2"]["current"], "-Infinity");
  EXPECT_EQ(doc["acChannel"][0]["p40_44"], parse("[0,7]"));
  EXPECT_EQ(doc["acChannel"][1]["f"].asFloat(), 50.25f);
  EXPECT_EQ(doc["update_time"], "0000-00-00 00:00:00");
}

}  // namespace
