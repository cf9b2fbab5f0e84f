/*
 * Feeds hex answers to parse42_41 and parse42_44 and compares the result, the log line and the dc
 * fields. Both decoders store as they walk: first the leading values, then for each list its count
 * and its content. A list cut short ends the walk with -1, its count stored and its content not.
 * Counts above capacity are treated differently: M and N values are skipped, P values use up the
 * answer, and the alarm lists keep the bytes that fit.
 */
#include "protocol/dc_decoders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/protocol/decoder_test_util.h"

namespace {

using namespace decoder_test;

// One screen's part of a 42H/41H answer: one value in each list, P not supplied.
const std::string ANALOG_EXAMPLE = "00005642 00004841 01 0000A040 01 0000F041 01 20202020";

std::string values(int count, float base) {
  std::string out;
  for (int i = 0; i < count; ++i) out += f32_hex(base + static_cast<float>(i));
  return out;
}

// voltage 53.5, current 12.5, then the three lists.
std::string analog(int m, int n, int p, const std::string& p_list = "") {
  // The lists start at 1, 11 and 21, so a stored value tells which list and position it came from:
  // 14 is the fourth N value. Without a p_list the length is 11 + 4 * (m + n + p) bytes; with one,
  // the announced p can differ from what is supplied.
  return f32_hex(53.5f) + f32_hex(12.5f) + hex_byte(m) + values(m, 1) + hex_byte(n) +
         values(n, 11) + hex_byte(p) + (p_list.empty() ? values(p, 21) : p_list);
}

TEST(Parse42_41, WorkedExample) {
  ravo36k_419_Data_t rec{};
  const Decoded out = run(dc41, rec, ANALOG_EXAMPLE);
  // Two floats, then three lists of one count byte and one float each: 8 + 3 * 5 = 23.
  EXPECT_EQ(out.result, 23);
  EXPECT_EQ(out.lines, std::vector<std::string>{"parse42_41 53.500000 12.500000"});
  EXPECT_EQ(value(rec.dc.voltage), 53.5f);
  EXPECT_EQ(value(rec.dc.current), 12.5f);
  EXPECT_EQ(rec.dc.m_count, 1);
  EXPECT_EQ(value(rec.dc.m[0]), 5.0f);
  EXPECT_EQ(rec.dc.n_count, 1);
  EXPECT_EQ(value(rec.dc.n[0]), 30.0f);
  EXPECT_EQ(rec.dc.p_count, 1);
  EXPECT_EQ(bits(rec.dc.p[0]), MINUS_TENTH_BITS);
}

TEST(Parse42_41, CurrentIsMultipliedByTheFactor) {
  struct Factor {
    int32_t factor;
    float stored;
    std::string line;
  };
  // The factor is applied before the current is stored and logged: 12.5 * 10 gives 125 in both
  // places. The voltage is left alone.
  for (const Factor& f : std::vector<Factor>{{1, 12.5f, "parse42_41 53.500000 12.500000"},
                                             {10, 125.0f, "parse42_41 53.500000 125.000000"},
                                             {0, 0.0f, "parse42_41 53.500000 0.000000"}}) {
    SCOPED_TRACE(f.factor);
    ravo36k_419_Data_t rec{};
    // Adapts parse42_41, which takes the dc part and a factor, to the signature that run calls.
    const Decoded out =
        run([&](ravo36k_419_Data_t& r, const unsigned char* d, int n,
                const Ctx& c) { return protocol::parse42_41(r.dc, f.factor, d, n, c); },
            rec, ANALOG_EXAMPLE);
    EXPECT_EQ(out.result, 23);
    EXPECT_EQ(out.lines, std::vector<std::string>{f.line});
    EXPECT_EQ(value(rec.dc.current), f.stored);
    EXPECT_EQ(value(rec.dc.voltage), 53.5f);
  }
}

TEST(Parse42_41, Cases) {
  run_cases(dc41, {
                      {"shorter lists overwrite only their own values",
                       analog(2, 4, 0),
                       35,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         EXPECT_EQ(rec.dc.m_count, 2);
                         EXPECT_EQ(value(rec.dc.m[1]), 2.0f);
                         // Not cleared: with m_count at 2, elements 2 and 3 are left from an
                         // earlier answer.
                         EXPECT_EQ(bits(rec.dc.m[2]), OLD);
                         EXPECT_EQ(bits(rec.dc.m[3]), OLD);
                         EXPECT_EQ(value(rec.dc.n[3]), 14.0f);
                         EXPECT_EQ(bits(rec.dc.n[4]), OLD);
                         EXPECT_EQ(bits(rec.dc.n[8]), OLD);
                         EXPECT_EQ(rec.dc.p_count, 0);
                         EXPECT_EQ(bits(rec.dc.p[0]), OLD);
                       }},
                      {"full lists",
                       analog(4, 9, 3),
                       11 + 4 * 16,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         EXPECT_EQ(value(rec.dc.m[3]), 4.0f);
                         EXPECT_EQ(value(rec.dc.n[8]), 19.0f);
                         EXPECT_EQ(value(rec.dc.p[2]), 23.0f);
                       }},
                      {"an M list above its capacity is skipped",
                       analog(5, 1, 0),
                       35,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         // Stored as 5 although m holds 4 values, so the count can't serve
                         // unchecked as a loop bound for m.
                         EXPECT_EQ(rec.dc.m_count, 5);
                         EXPECT_EQ(bits(rec.dc.m[0]), OLD);
                         // Right only if all 20 bytes of the skipped list were passed: 11 + 4 * (5
                         // + 1) = 35.
                         EXPECT_EQ(value(rec.dc.n[0]), 11.0f);
                       }},
                      {"an N list above its capacity is skipped",
                       analog(0, 10, 1),
                       55,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         EXPECT_EQ(rec.dc.n_count, 10);
                         EXPECT_EQ(bits(rec.dc.n[0]), OLD);
                         EXPECT_EQ(value(rec.dc.p[0]), 21.0f);
                       }},
                      {"a P list above its capacity uses up the answer",
                       analog(1, 1, 4, values(2, 21)),
                       27,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         // Four values are announced and two supplied, yet the answer is accepted:
                         // above the capacity of 3 the result is the whole length, 8 + 5 + 5 + 1 +
                         // 8 = 27, and nothing goes into p.
                         EXPECT_EQ(rec.dc.p_count, 4);
                         EXPECT_EQ(bits(rec.dc.p[0]), OLD);
                         EXPECT_EQ(value(rec.dc.n[0]), 11.0f);
                       }},
                      {"fillers: -0.1 in the P list only",
                       FILLER + FILLER + "01" + FILLER + "01" + FILLER + "03" +
                           "01010101 00000000 20202021",
                       31,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         // Voltage, current, M and N keep the filler's bits as they came, so a
                         // reader of these fields gets a tiny number, about 1.4e-19, and not -0.1.
                         EXPECT_EQ(bits(rec.dc.voltage), FILLER_BITS);
                         EXPECT_EQ(bits(rec.dc.current), FILLER_BITS);
                         EXPECT_EQ(bits(rec.dc.m[0]), FILLER_BITS);
                         EXPECT_EQ(bits(rec.dc.n[0]), FILLER_BITS);
                         // In the P list four equal non-zero bytes become -0.1. Four zero bytes
                         // stay 0.0, and 20202021 is a plain value because its last byte differs.
                         EXPECT_EQ(bits(rec.dc.p[0]), MINUS_TENTH_BITS);
                         EXPECT_EQ(bits(rec.dc.p[1]), 0u);
                         EXPECT_EQ(bits(rec.dc.p[2]), 0x21202020u);
                       }},
                      {"the P list cut short",
                       analog(1, 1, 2, values(1, 21)),
                       -1,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         // Within the capacity the count is held against the length: 2 announced
                         // and 1 supplied gives -1 and stores no value, unlike the count of 4
                         // above.
                         EXPECT_EQ(rec.dc.p_count, 2);
                         EXPECT_EQ(bits(rec.dc.p[0]), OLD);
                         EXPECT_EQ(value(rec.dc.n[0]), 11.0f);
                       }},
                      {"the M list cut short",
                       f32_hex(53.5f) + f32_hex(12.5f) + "02" + values(1, 1),
                       -1,
                       {"parse42_41 53.500000 12.500000"},
                       [](const ravo36k_419_Data_t& rec) {
                         // The log line is written before the lists are read, so it appears for
                         // this refused answer too.
                         EXPECT_EQ(rec.dc.m_count, 2);
                         EXPECT_EQ(bits(rec.dc.m[0]), OLD);
                         EXPECT_EQ(rec.dc.n_count, OLD_BYTE);
                       }},
                      {"the current missing",
                       f32_hex(53.5f) + "0000",
                       -1,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         // Stored before the current is read, so it survives although the current
                         // has just two of its four bytes.
                         EXPECT_EQ(value(rec.dc.voltage), 53.5f);
                         EXPECT_EQ(bits(rec.dc.current), OLD);
                       }},
                  });
}

TEST(Parse42_44, Cases) {
  std::string seventy;
  // Byte i has the value i, so the last one kept, alert_m[63], must be 63.
  for (int i = 0; i < 70; ++i) seventy += hex_byte(i);
  // The 13 bytes that fit are E1; F1 and F2 mark the surplus, which must not be stored.
  const std::string fifteen = repeat("E1", 13) + "F1 F2";
  run_cases(dc44, {
                      {"an M alarm list above its capacity keeps its first 64 bytes",
                       "81 46" + seventy + "02 C1C2",
                       75,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         EXPECT_EQ(rec.dc.alarm, 0x81);
                         // Keeps the announced 70 while 64 bytes are stored, so a reader of
                         // alert_m has to cap it.
                         EXPECT_EQ(rec.dc.alert_m_count, 70);
                         EXPECT_EQ(rec.dc.alert_m[63], 63);
                         // Found at the right place because the 6 surplus bytes are walked as
                         // well: 1 + 1 + 70 + 1 + 2 = 75.
                         EXPECT_EQ(rec.dc.alert_p_count, 2);
                         EXPECT_EQ(rec.dc.alert_p[1], 0xC2);
                         EXPECT_EQ(rec.dc.alert_p[2], OLD_BYTE);
                       }},
                      {"a P alarm list above its capacity keeps its first 13 bytes",
                       "81 01 A1 0F" + fifteen,
                       19,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         EXPECT_EQ(rec.dc.alert_m[0], 0xA1);
                         EXPECT_EQ(rec.dc.alert_m[1], OLD_BYTE);
                         EXPECT_EQ(rec.dc.alert_p_count, 15);
                         EXPECT_EQ(rec.dc.alert_p[12], 0xE1);
                       }},
                      {"empty lists",
                       "81 00 00",
                       3,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         EXPECT_EQ(rec.dc.alert_m_count, 0);
                         EXPECT_EQ(rec.dc.alert_m[0], OLD_BYTE);
                         EXPECT_EQ(rec.dc.alert_p_count, 0);
                       }},
                      {"the M alarm list cut short",
                       "81 03 A1A2",
                       -1,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         EXPECT_EQ(rec.dc.alert_m_count, 3);
                         EXPECT_EQ(rec.dc.alert_m[0], OLD_BYTE);
                         EXPECT_EQ(rec.dc.alert_p_count, OLD_BYTE);
                       }},
                      {"the M alarm count missing",
                       "81",
                       -1,
                       {},
                       [](const ravo36k_419_Data_t& rec) {
                         EXPECT_EQ(rec.dc.alarm, 0x81);
                         EXPECT_EQ(rec.dc.alert_m_count, OLD_BYTE);
                       }},
                  });
}

}  // namespace
