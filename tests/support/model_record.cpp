/*
 * Builds the record image the tests hold a driver to, straight from the simulator's model, and
 * names the first byte where two images differ. record_from_model starts from zeroed memory and
 * lets one fill function per subsystem write its part, so whatever is left unwritten compares as
 * zero. Floats pass through stored, which applies the field's filler rule, and list lengths
 * through count_of; a length is recorded even when its list does not fit. The comparison is
 * bytewise, padding included, so both functions that make a record clear the whole struct first.
 */
#include "tests/support/model_record.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// What a field stores for four equal bytes whose first is not zero (a value
// the system cannot supply, sent as 20H fillers).
enum class Missing { as_received, zero, minus_tenth };

// The test looks at the bytes, not at the number, so a supplied value with four equal non-zero
// bytes is treated as filler too, while 0.0 is not. With as_received, 20 20 20 20 stays as it is
// and reads as about 1.36e-19.
float stored(const sim::Value& v, Missing rule) {
  std::array<uint8_t, 4> b{0x20, 0x20, 0x20, 0x20};
  if (v.supplied) std::memcpy(b.data(), &v.v, 4);
  const bool filler = b[0] != 0 && b[0] == b[1] && b[1] == b[2] && b[2] == b[3];
  if (filler && rule == Missing::zero) return 0.0F;
  if (filler && rule == Missing::minus_tenth) return -0.1F;
  float f = 0.0F;
  std::memcpy(&f, b.data(), 4);
  return f;
}

// The record keeps counts in one byte, so only the low eight bits survive: 256 entries give 0.
uint8_t count_of(std::size_t n) { return static_cast<uint8_t>(n); }

// 40H/41H, 40H/43H and 40H/44H; the alarm answer is always read as two inputs.
void fill_ac(ravo36k_419_Data_t& r, const sim::AcDistribution& ac) {
  // The count is the model's full number of inputs, though the loop below stops at the capacity.
  r.channel_count = count_of(ac.inputs.size());
  const std::size_t inputs = std::min<std::size_t>(ac.inputs.size(), AC_CHANNEL_CAPACITY);
  for (std::size_t i = 0; i < inputs; ++i) {
    const sim::AcInput& in = ac.inputs[i];
    auto& ch = r.acChannel[i];
    ch.a = stored(in.a, Missing::zero);
    ch.b = stored(in.b, Missing::zero);
    ch.c = stored(in.c, Missing::zero);
    ch.f = stored(in.f, Missing::zero);
    ch.p40_41_count = count_of(in.p40_41.size());  // no room for the list itself
    ch.a_alarm = in.a_alarm;
    ch.b_alarm = in.b_alarm;
    ch.c_alarm = in.c_alarm;
    ch.f_alarm = in.f_alarm;
    ch.p40_44_count = count_of(in.p40_44.size());
    // A list of another length leaves the zeros in place, and only the count above tells that
    // there was one.
    if (in.p40_44.size() == ac_channel_t::p40_44_SIZE())
      std::copy(in.p40_44.begin(), in.p40_44.end(), ch.p40_44);
  }
  // Filler becomes -0.1 in these three fields, but 0 in the channel values above.
  r.ac_a = stored(ac.ac_a, Missing::minus_tenth);
  r.ac_b = stored(ac.ac_b, Missing::minus_tenth);
  r.ac_c = stored(ac.ac_c, Missing::minus_tenth);
  r.ac_a_alarm = ac.ac_a_alarm;
  r.ac_b_alarm = ac.ac_b_alarm;
  r.ac_c_alarm = ac.ac_c_alarm;
  r.ac.airlock_count = count_of(ac.airlock.size());
  if (!ac.airlock.empty()) return;  // no room: the answer is refused after the count
  r.ac.p40_43_count = count_of(ac.p40_43.size());
  if (ac.p40_43.size() == ac_states_t::P40_43_SIZE())
    std::copy(ac.p40_43.begin(), ac.p40_43.end(), r.ac.p40_43);
}

// 41H/41H, 41H/43H and 41H/44H: a list is stored only at exactly its capacity.
void fill_rectifiers(ravo36k_419_Data_t& r, const sim::RectifierGroup& g) {
  r.rc_value = stored(g.rc_value, Missing::as_received);
  r.rc_count = count_of(g.modules.size());
  const std::size_t n = std::min<std::size_t>(g.modules.size(), RC_CHANNEL_CAPACITY);
  for (std::size_t k = 0; k < n; ++k) {
    const sim::Rectifier& m = g.modules[k];
    auto& ch = r.rcChannel[k];
    ch.value = stored(m.value, Missing::as_received);
    ch.p41_41_count = count_of(m.p41_41.size());
    // Each value gets the filler rule by itself, so one missing value becomes 0 and its neighbours
    // keep theirs.
    if (m.p41_41.size() == rc_channel_t::P41_41_SIZE())
      for (std::size_t j = 0; j < m.p41_41.size(); ++j)
        ch.p41_41[j] = stored(m.p41_41[j], Missing::zero);
    std::copy(m.state.begin(), m.state.end(), ch.state);
    ch.p41_43_count = count_of(m.p41_43.size());
    if (m.p41_43.size() == rc_channel_t::P41_43_SIZE())
      std::copy(m.p41_43.begin(), m.p41_43.end(), ch.p41_43);
    ch.alarm = m.alarm;
    ch.p41_44_count = count_of(m.p41_44.size());
    if (m.p41_44.size() == rc_channel_t::P41_44_SIZE())
      std::copy(m.p41_44.begin(), m.p41_44.end(), ch.p41_44);
  }
}

// One screen of 42H/41H: lists up to their capacity. Returns false when the P
// list is over its capacity, which ends the answer for the screens after it.
bool fill_dc_analog(dc_screen_t& s, const sim::DcScreen& d, int32_t dc_i_adjust) {
  s.voltage = stored(d.voltage, Missing::as_received);
  // The factor is applied after the filler rule, so received filler is scaled as well. A reading
  // of 12.5 with a factor of 2 is stored as 25.
  s.current = stored(d.current, Missing::as_received) * static_cast<float>(dc_i_adjust);
  s.m_count = count_of(d.m.size());
  // Unlike the AC and rectifier lists, a shorter list is stored too. One over the capacity leaves
  // zeros, and filling goes on with the next list.
  if (d.m.size() <= dc_screen_t::M_SIZE())
    for (std::size_t j = 0; j < d.m.size(); ++j) s.m[j] = stored(d.m[j], Missing::as_received);
  s.n_count = count_of(d.n.size());
  if (d.n.size() <= dc_screen_t::N_SIZE())
    for (std::size_t j = 0; j < d.n.size(); ++j) s.n[j] = stored(d.n[j], Missing::as_received);
  s.p_count = count_of(d.p.size());
  // The count is already written here, so an oversized list still shows its length.
  if (d.p.size() > dc_screen_t::P_SIZE()) return false;
  for (std::size_t j = 0; j < d.p.size(); ++j) s.p[j] = stored(d.p[j], Missing::minus_tenth);
  return true;
}

// One screen of 42H/44H: a longer list keeps its first capacity bytes.
void fill_dc_alarms(dc_screen_t& s, const sim::DcScreen& d) {
  s.alarm = d.alarm;
  s.alert_m_count = count_of(d.alert_m.size());
  // The count above keeps the full length, so it can be larger than the number of bytes stored.
  std::copy_n(d.alert_m.begin(),
              std::min<std::size_t>(d.alert_m.size(), dc_screen_t::ALERT_M_SIZE()), s.alert_m);
  s.alert_p_count = count_of(d.alert_p.size());
  std::copy_n(d.alert_p.begin(),
              std::min<std::size_t>(d.alert_p.size(), dc_screen_t::ALERT_P_SIZE()), s.alert_p);
}

// Without a count byte only the first screen is read.
void fill_dc(ravo36k_419_Data_t& r, const sim::DcDistribution& dc, int32_t dc_i_adjust) {
  if (dc.screens.empty()) return;
  // The record has room for two screens; a third or later one in the model is ignored.
  const bool second = dc.count_byte && dc.screens.size() >= 2;
  const bool analog_goes_on = fill_dc_analog(r.dc, dc.screens[0], dc_i_adjust);
  fill_dc_alarms(r.dc, dc.screens[0]);
  if (!second) return;
  // An oversized P list ends only the analog answer. The alarms come in an answer of their own, so
  // dc2 still gets them.
  if (analog_goes_on) fill_dc_analog(r.dc2, dc.screens[1], dc_i_adjust);
  fill_dc_alarms(r.dc2, dc.screens[1]);
}

// "acChannel[1]+17", "ac_b+1": the field a byte offset of the record lies in.
std::string field_at(std::size_t off) {
  // size is that of one element, so a block covers size * count bytes from start.
  struct Block {
    std::size_t start, size, count;
    const char* name;
  };
// The name is the field's own spelling, so the printed text follows a renamed field.
#define RAVO_FIELD(f) \
  { offsetof(ravo36k_419_Data_t, f), sizeof(ravo36k_419_Data_t::f), 1, #f }
  static const Block blocks[] = {
      RAVO_FIELD(data_id),
      RAVO_FIELD(ac_a),
      RAVO_FIELD(ac_b),
      RAVO_FIELD(ac_c),
      RAVO_FIELD(channel_count),
      RAVO_FIELD(ac),
      RAVO_FIELD(ac_a_alarm),
      RAVO_FIELD(ac_b_alarm),
      RAVO_FIELD(ac_c_alarm),
      {offsetof(ravo36k_419_Data_t, acChannel), sizeof(ac_channel_t), AC_CHANNEL_CAPACITY,
       "acChannel"},
      RAVO_FIELD(rc_value),
      RAVO_FIELD(rc_count),
      {offsetof(ravo36k_419_Data_t, rcChannel), sizeof(rc_channel_t), RC_CHANNEL_CAPACITY,
       "rcChannel"},
      RAVO_FIELD(dc),
      RAVO_FIELD(update_time),
      RAVO_FIELD(dc2),
  };
#undef RAVO_FIELD
  char buf[64];
  for (const Block& b : blocks) {
    if (off < b.start || off >= b.start + b.size * b.count) continue;
    const std::size_t in = off - b.start;
    // For "acChannel[1]+17" the quotient in / b.size is 1 and the remainder 17.
    if (b.count > 1)
      std::snprintf(buf, sizeof buf, "%s[%zu]+%zu", b.name, in / b.size, in % b.size);
    else
      std::snprintf(buf, sizeof buf, "%s+%zu", b.name, in);
    return buf;
  }
  // Reached for bytes that belong to no block in the table.
  std::snprintf(buf, sizeof buf, "reserved, record+%zu", off);
  return buf;
}

}  // namespace

ravo36k_419_Data_t record_from_model(const sim::Model& model, uint32_t data_id,
                                     const uint8_t (&update_time)[7], int32_t dc_i_adjust) {
  ravo36k_419_Data_t r;
  // This also clears padding and reserved bytes, which record_difference compares like the rest.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.data_id = data_id;
  std::memcpy(r.update_time, update_time, sizeof r.update_time);
  if (model.ac) fill_ac(r, *model.ac);
  if (model.rectifiers) fill_rectifiers(r, *model.rectifiers);
  if (model.dc) fill_dc(r, *model.dc, dc_i_adjust);
  return r;
}

// Raw bytes are compared, so 0.0 and -0.0 differ, while two NaNs with the same bits are equal.
std::string record_difference(const ravo36k_419_Data_t& expected,
                              const ravo36k_419_Data_t& actual) {
  const auto* e = reinterpret_cast<const uint8_t*>(&expected);
  const auto* a = reinterpret_cast<const uint8_t*>(&actual);
  for (std::size_t i = 0; i < RECORD_SIZE; ++i) {
    if (e[i] == a[i]) continue;
    char buf[96];
    std::snprintf(buf, sizeof buf, "byte %zu (%s): expected %02X, got %02X", i, field_at(i).c_str(),
                  e[i], a[i]);
    return buf;
  }
  return {};
}

// A short image leaves zeros at the end and a long one is cut, so a wrong length does not show
// here by itself.
ravo36k_419_Data_t record_of(const std::string& bytes) {
  ravo36k_419_Data_t r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  std::memcpy(static_cast<void*>(&r), bytes.data(), std::min(bytes.size(), sizeof r));
  return r;
}
