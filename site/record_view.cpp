#include "site/record_view.h"

#include <json/reader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "site/number_text.h"

namespace {

// Copies of packed members: a reference to one would be misaligned.
template <class T>
T value_of(const T v) {
  return v;
}

template <class List>
void float_list(JsonWriter& j, const char* name, const List& packed, unsigned count) {
  constexpr std::size_t N = sizeof packed / sizeof(float);
  float list[N];
  std::memcpy(list, &packed, sizeof list);
  j.key(name).begin_array();
  for (unsigned i = 0; i < std::min<unsigned>(count, N); ++i) j.value(list[i]);
  j.end_array();
}

template <std::size_t N>
void byte_list(JsonWriter& j, const char* name, const uint8_t (&list)[N], unsigned count) {
  j.key(name).begin_array();
  for (unsigned i = 0; i < std::min<unsigned>(count, N); ++i) j.value(unsigned{list[i]});
  j.end_array();
}

// Members in byte order of their names, as every JSON object the tool writes.
void ac_channel_json(JsonWriter& j, const ac_channel_t& c) {
  j.begin_object();
  j.key("a").value(value_of(c.a));
  j.key("a_alarm").value(unsigned{c.a_alarm});
  j.key("b").value(value_of(c.b));
  j.key("b_alarm").value(unsigned{c.b_alarm});
  j.key("c").value(value_of(c.c));
  j.key("c_alarm").value(unsigned{c.c_alarm});
  j.key("f").value(value_of(c.f));
  j.key("f_alarm").value(unsigned{c.f_alarm});
  j.key("p40_41_count").value(unsigned{c.p40_41_count});
  byte_list(j, "p40_44", c.p40_44, c.p40_44_count);
  j.key("p40_44_count").value(unsigned{c.p40_44_count});
  j.end_object();
}

void rc_channel_json(JsonWriter& j, const rc_channel_t& c) {
  j.begin_object();
  j.key("alarm").value(unsigned{c.alarm});
  float_list(j, "p41_41", c.p41_41, c.p41_41_count);
  j.key("p41_41_count").value(unsigned{c.p41_41_count});
  byte_list(j, "p41_43", c.p41_43, c.p41_43_count);
  j.key("p41_43_count").value(unsigned{c.p41_43_count});
  byte_list(j, "p41_44", c.p41_44, c.p41_44_count);
  j.key("p41_44_count").value(unsigned{c.p41_44_count});
  byte_list(j, "state", c.state, 3);
  j.key("value").value(value_of(c.value));
  j.end_object();
}

void dc_json(JsonWriter& j, const char* name, const dc_screen_t& d) {
  j.key(name).begin_object();
  j.key("alarm").value(unsigned{d.alarm});
  byte_list(j, "alert_m", d.alert_m, d.alert_m_count);
  j.key("alert_m_count").value(unsigned{d.alert_m_count});
  byte_list(j, "alert_p", d.alert_p, d.alert_p_count);
  j.key("alert_p_count").value(unsigned{d.alert_p_count});
  j.key("current").value(value_of(d.current));
  float_list(j, "m", d.m, d.m_count);
  j.key("m_count").value(unsigned{d.m_count});
  float_list(j, "n", d.n, d.n_count);
  j.key("n_count").value(unsigned{d.n_count});
  float_list(j, "p", d.p, d.p_count);
  j.key("p_count").value(unsigned{d.p_count});
  j.key("voltage").value(value_of(d.voltage));
  j.end_object();
}

void volts(std::string& out, const char* label, float v) {
  out += label;
  append_fixed(out, v, 1);
  out += " V";
}

void dc_line(std::string& out, int screen, const dc_screen_t& d) {
  out += "  DC screen ";
  append_uint(out, static_cast<uint64_t>(screen));
  out += "   ";
  append_fixed(out, value_of(d.voltage), 2);
  out += " V   ";
  append_fixed(out, value_of(d.current), 2);
  out += " A\n";
}

void two_digits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

bool record_from_bytes(const std::vector<unsigned char>& bytes, ravo36k_419_Data_t& out) {
  if (bytes.size() != sizeof out) return false;
  std::memcpy(static_cast<void*>(&out), bytes.data(), sizeof out);
  return true;
}

void append_update_time(std::string& out, const ravo36k_419_Data_t& r) {
  const uint8_t* t = r.update_time;
  const unsigned year = static_cast<unsigned>(t[0] << 8 | t[1]);
  if (year > 9999) {
    append_uint(out, year);
  } else {
    two_digits(out, year / 100);
    two_digits(out, year % 100);
  }
  // Bytes above 99 keep all their digits, as "%02u" writes them.
  const char seps[] = "-- ::";
  for (int i = 0; i < 5; ++i) {
    out += seps[i];
    if (t[2 + i] > 99)
      append_uint(out, t[2 + i]);
    else
      two_digits(out, t[2 + i]);
  }
}

std::string update_time_text(const ravo36k_419_Data_t& r) {
  std::string s;
  append_update_time(s, r);
  return s;
}

void append_record_text(std::string& out, const ravo36k_419_Data_t& r, const RecordShown& shown) {
  if (shown.ac) {
    out += "  AC inputs: ";
    append_uint(out, r.channel_count);
    out += '\n';
    const int inputs = std::min<int>(r.channel_count, AC_CHANNEL_CAPACITY);
    for (int i = 0; i < inputs; ++i) {
      const ac_channel_t& c = r.acChannel[i];
      out += "    input ";
      append_uint(out, static_cast<uint64_t>(i + 1));
      volts(out, "   A ", value_of(c.a));
      volts(out, "   B ", value_of(c.b));
      volts(out, "   C ", value_of(c.c));
      out += "   ";
      append_fixed(out, value_of(c.f), 2);
      out += " Hz\n";
    }
  }
  out += "  rectifiers: ";
  append_uint(out, r.rc_count);
  out += "   group value ";
  append_fixed(out, value_of(r.rc_value), 2);
  out += '\n';
  const int rectifiers = std::min<int>(r.rc_count, RC_CHANNEL_CAPACITY);
  for (int i = 0; i < rectifiers; ++i) {
    const rc_channel_t& c = r.rcChannel[i];
    out += "    rectifier ";
    append_uint(out, static_cast<uint64_t>(i + 1));
    out += "   ";
    append_fixed(out, value_of(c.value), 2);
    if (c.p41_41_count == rc_channel_t::P41_41_SIZE()) {
      float further[rc_channel_t::P41_41_SIZE()];
      std::memcpy(further, &c.p41_41, sizeof further);
      out += "   (";
      for (unsigned k = 0; k < rc_channel_t::P41_41_SIZE(); ++k) {
        if (k) out += ' ';
        append_fixed(out, further[k], 2);
      }
      out += ')';
    }
    out += '\n';
  }
  if (shown.dc) {
    dc_line(out, 1, r.dc);
    if (value_of(r.dc2.voltage) != 0.0f || value_of(r.dc2.current) != 0.0f) dc_line(out, 2, r.dc2);
  }
}

void write_record_json(JsonWriter& j, const ravo36k_419_Data_t& r) {
  j.begin_object();
  j.key("acChannel").begin_array();
  for (int i = 0; i < std::min<int>(r.channel_count, AC_CHANNEL_CAPACITY); ++i)
    ac_channel_json(j, r.acChannel[i]);
  j.end_array();
  j.key("ac_a").value(value_of(r.ac_a));
  j.key("ac_a_alarm").value(unsigned{r.ac_a_alarm});
  j.key("ac_b").value(value_of(r.ac_b));
  j.key("ac_b_alarm").value(unsigned{r.ac_b_alarm});
  j.key("ac_c").value(value_of(r.ac_c));
  j.key("ac_c_alarm").value(unsigned{r.ac_c_alarm});
  j.key("airlock_count").value(unsigned{r.ac.airlock_count});
  j.key("channel_count").value(unsigned{r.channel_count});
  j.key("data_id").value(uint64_t{value_of(r.data_id)});
  dc_json(j, "dc", r.dc);
  dc_json(j, "dc2", r.dc2);
  byte_list(j, "p40_43", r.ac.p40_43, r.ac.p40_43_count);
  j.key("p40_43_count").value(unsigned{r.ac.p40_43_count});
  j.key("rcChannel").begin_array();
  for (int i = 0; i < std::min<int>(r.rc_count, RC_CHANNEL_CAPACITY); ++i)
    rc_channel_json(j, r.rcChannel[i]);
  j.end_array();
  j.key("rc_count").value(unsigned{r.rc_count});
  j.key("rc_value").value(value_of(r.rc_value));
  std::string time;
  append_update_time(time, r);
  j.key("update_time").value(time);
  j.end_object();
}

Json::Value record_json(const ravo36k_419_Data_t& r) {
  std::string text;
  {
    JsonWriter j(text);
    write_record_json(j, r);
  }
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value v;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
    throw std::logic_error("record JSON does not read back: " + errors);
  return v;
}
