/*
 * Turns the raw bytes of one record into indented text or a JSON tree. record_from_bytes fills the
 * struct, which record_text and record_json then read without changing it. Loops over the record's
 * arrays stop at the array's capacity whatever count the record holds, while the counts shown are
 * the stored ones. Packed floats are copied out before use, one at a time through value_of or as a
 * block with memcpy.
 */
#include "tools/record_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The buffer holds the widest float printed here: 39 digits, sign, point, two decimals and " Hz"
// make 46 characters out of 63.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The count comes from the record, so it is cut to N, the array length deduced from the argument.
// A count of 200 on a 6-element array gives 6 entries, and a count of 0 gives an empty array, not
// null.
template <std::size_t N>
Json::Value float_list(const float (&list)[N], unsigned count) {
  Json::Value out(Json::arrayValue);
  for (unsigned i = 0; i < std::min<unsigned>(count, N); ++i) out.append(double{list[i]});
  return out;
}

template <std::size_t N>
Json::Value byte_list(const uint8_t (&list)[N], unsigned count) {
  Json::Value out(Json::arrayValue);
  for (unsigned i = 0; i < std::min<unsigned>(count, N); ++i) out.append(unsigned{list[i]});
  return out;
}

// Copies of packed members: a reference to one would be misaligned.
template <class T>
T value_of(const T v) {
  return v;
}

// The braces accept only widening conversions, so a member changed to a type that does not fit
// stops the build instead of losing digits. p40_44_count goes out as stored and can exceed the
// length of the p40_44 list.
Json::Value ac_channel_json(const ac_channel_t& c) {
  Json::Value j(Json::objectValue);
  j["a"] = double{value_of(c.a)};
  j["b"] = double{value_of(c.b)};
  j["c"] = double{value_of(c.c)};
  j["f"] = double{value_of(c.f)};
  j["p40_41_count"] = unsigned{c.p40_41_count};
  j["a_alarm"] = unsigned{c.a_alarm};
  j["b_alarm"] = unsigned{c.b_alarm};
  j["c_alarm"] = unsigned{c.c_alarm};
  j["f_alarm"] = unsigned{c.f_alarm};
  j["p40_44_count"] = unsigned{c.p40_44_count};
  j["p40_44"] = byte_list(c.p40_44, c.p40_44_count);
  return j;
}

Json::Value rc_channel_json(const rc_channel_t& c) {
  Json::Value j(Json::objectValue);
  j["value"] = double{value_of(c.value)};
  j["p41_41_count"] = unsigned{c.p41_41_count};
  // float_list needs a real array of aligned floats, so the packed bytes are copied to a local
  // first. The whole array is copied; the stored count is applied afterwards.
  float further[rc_channel_t::P41_41_SIZE()];
  std::memcpy(further, &c.p41_41, sizeof further);
  j["p41_41"] = float_list(further, c.p41_41_count);
  // No count is read for state: three entries are asked for, and byte_list would stop earlier at a
  // shorter array.
  j["state"] = byte_list(c.state, 3);
  j["p41_43_count"] = unsigned{c.p41_43_count};
  j["p41_43"] = byte_list(c.p41_43, c.p41_43_count);
  j["alarm"] = unsigned{c.alarm};
  j["p41_44_count"] = unsigned{c.p41_44_count};
  j["p41_44"] = byte_list(c.p41_44, c.p41_44_count);
  return j;
}

// Serves both dc and dc2, so the two objects carry the same keys.
Json::Value dc_json(const dc_screen_t& d) {
  Json::Value j(Json::objectValue);
  j["voltage"] = double{value_of(d.voltage)};
  j["current"] = double{value_of(d.current)};
  float m[dc_screen_t::M_SIZE()], n[dc_screen_t::N_SIZE()], p[dc_screen_t::P_SIZE()];
  std::memcpy(m, &d.m, sizeof m);
  std::memcpy(n, &d.n, sizeof n);
  std::memcpy(p, &d.p, sizeof p);
  j["m_count"] = unsigned{d.m_count};
  j["m"] = float_list(m, d.m_count);
  j["n_count"] = unsigned{d.n_count};
  j["n"] = float_list(n, d.n_count);
  j["p_count"] = unsigned{d.p_count};
  j["p"] = float_list(p, d.p_count);
  j["alarm"] = unsigned{d.alarm};
  j["alert_m_count"] = unsigned{d.alert_m_count};
  j["alert_m"] = byte_list(d.alert_m, d.alert_m_count);
  j["alert_p_count"] = unsigned{d.alert_p_count};
  j["alert_p"] = byte_list(d.alert_p, d.alert_p_count);
  return j;
}

void dc_line(std::string& out, int screen, const dc_screen_t& d) {
  out += "  DC screen " + std::to_string(screen) + "   " + fmt("%.2f V", value_of(d.voltage)) +
         "   " + fmt("%.2f A", value_of(d.current)) + "\n";
}

}  // namespace

// Only an exact size match is accepted; otherwise `out` keeps its old contents. The bytes are
// taken as they lie, with no byte order conversion.
bool record_from_bytes(const std::vector<unsigned char>& bytes, ravo36k_419_Data_t& out) {
  if (bytes.size() != sizeof out) return false;
  std::memcpy(static_cast<void*>(&out), bytes.data(), sizeof out);
  return true;
}

// The year is two bytes, high byte first: 07 E8 gives 7 * 256 + 232 = 2024. Nothing is
// range-checked, so an all-zero time reads "0000-00-00 00:00:00".
std::string update_time_text(const ravo36k_419_Data_t& r) {
  const uint8_t* t = r.update_time;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t[0] << 8 | t[1], t[2], t[3],
                t[4], t[5], t[6]);
  return buf;
}

std::string record_text(const ravo36k_419_Data_t& r, const RecordShown& shown) {
  std::string out;
  if (shown.ac) {
    out += "  AC inputs: " + std::to_string(r.channel_count) + "\n";
    // The line above prints the stored count; only the loop is limited, so an oversized count
    // stays visible without reading past acChannel.
    const int inputs = std::min<int>(r.channel_count, AC_CHANNEL_CAPACITY);
    for (int i = 0; i < inputs; ++i) {
      const ac_channel_t& c = r.acChannel[i];
      out += "    input " + std::to_string(i + 1) + "   A " + fmt("%.1f V", value_of(c.a)) +
             "   B " + fmt("%.1f V", value_of(c.b)) + "   C " + fmt("%.1f V", value_of(c.c)) +
             "   " + fmt("%.2f Hz", value_of(c.f)) + "\n";
    }
  }
  out += "  rectifiers: " + std::to_string(r.rc_count) + "   group value " +
         fmt("%.2f", value_of(r.rc_value)) + "\n";
  const int rectifiers = std::min<int>(r.rc_count, RC_CHANNEL_CAPACITY);
  for (int i = 0; i < rectifiers; ++i) {
    const rc_channel_t& c = r.rcChannel[i];
    out += "    rectifier " + std::to_string(i + 1) + "   " + fmt("%.2f", value_of(c.value));
    // The bracketed values appear only when the count equals the full array size; a partial or
    // oversized count leaves them out here, while record_json still lists them.
    if (c.p41_41_count == rc_channel_t::P41_41_SIZE()) {
      float further[rc_channel_t::P41_41_SIZE()];
      std::memcpy(further, &c.p41_41, sizeof further);
      out += "   (";
      for (unsigned k = 0; k < rc_channel_t::P41_41_SIZE(); ++k)
        out += (k ? " " : "") + fmt("%.2f", further[k]);
      out += ")";
    }
    out += "\n";
  }
  if (shown.dc) {
    dc_line(out, 1, r.dc);
    // A second screen with both voltage and current at zero is left out of the text. record_json
    // writes dc2 in every case.
    if (value_of(r.dc2.voltage) != 0.0f || value_of(r.dc2.current) != 0.0f) dc_line(out, 2, r.dc2);
  }
  return out;
}

Json::Value record_json(const ravo36k_419_Data_t& r) {
  Json::Value j(Json::objectValue);
  j["data_id"] = value_of(r.data_id);
  j["ac_a"] = double{value_of(r.ac_a)};
  j["ac_b"] = double{value_of(r.ac_b)};
  j["ac_c"] = double{value_of(r.ac_c)};
  j["channel_count"] = unsigned{r.channel_count};
  j["airlock_count"] = unsigned{r.ac.airlock_count};
  j["p40_43_count"] = unsigned{r.ac.p40_43_count};
  j["p40_43"] = byte_list(r.ac.p40_43, r.ac.p40_43_count);
  j["ac_a_alarm"] = unsigned{r.ac_a_alarm};
  j["ac_b_alarm"] = unsigned{r.ac_b_alarm};
  j["ac_c_alarm"] = unsigned{r.ac_c_alarm};
  Json::Value ac(Json::arrayValue);
  for (int i = 0; i < std::min<int>(r.channel_count, AC_CHANNEL_CAPACITY); ++i)
    ac.append(ac_channel_json(r.acChannel[i]));
  j["acChannel"] = ac;
  j["rc_value"] = double{value_of(r.rc_value)};
  j["rc_count"] = unsigned{r.rc_count};
  Json::Value rc(Json::arrayValue);
  for (int i = 0; i < std::min<int>(r.rc_count, RC_CHANNEL_CAPACITY); ++i)
    rc.append(rc_channel_json(r.rcChannel[i]));
  j["rcChannel"] = rc;
  j["dc"] = dc_json(r.dc);
  j["update_time"] = update_time_text(r);
  j["dc2"] = dc_json(r.dc2);
  return j;
}
