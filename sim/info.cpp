#include "sim/info.h"

#include <cstring>

namespace sim {

void Info::u8(uint8_t b) {
  bytes.push_back(b);
  filler.push_back(false);
}

// Floats go least significant byte first.
void Info::f32(const Value& v) {
  uint8_t raw[4];
  std::memcpy(raw, &v.v, sizeof raw);
  for (uint8_t b : raw) {
    bytes.push_back(v.supplied ? b : 0x20);
    filler.push_back(!v.supplied);
  }
}

void Info::values(const Values& list) {
  u8(static_cast<uint8_t>(list.size()));
  for (const Value& v : list) f32(v);
}

void Info::list(const Bytes& list) {
  u8(static_cast<uint8_t>(list.size()));
  for (uint8_t b : list) u8(b);
}

// DATAFLAG | N | N x (a b c f P P*f32) | ac_a ac_b ac_c
Info ac_analog(const AcDistribution& ac, uint8_t flag) {
  Info i;
  i.u8(flag);
  i.u8(static_cast<uint8_t>(ac.inputs.size()));
  for (const AcInput& in : ac.inputs) {
    for (const Value* v : {&in.a, &in.b, &in.c, &in.f}) i.f32(*v);
    i.values(in.p40_41);
  }
  for (const Value* v : {&ac.ac_a, &ac.ac_b, &ac.ac_c}) i.f32(*v);
  return i;
}

// DATAFLAG | K | K states | U | U states
Info ac_states(const AcDistribution& ac, uint8_t flag) {
  Info i;
  i.u8(flag);
  i.list(ac.airlock);
  i.list(ac.p40_43);
  return i;
}

// DATAFLAG | N | N x (a b c f Q Q*u8 R R*u8) | ac_a_alarm ac_b_alarm ac_c_alarm
Info ac_alarms(const AcDistribution& ac, uint8_t flag) {
  Info i;
  i.u8(flag);
  i.u8(static_cast<uint8_t>(ac.inputs.size()));
  for (const AcInput& in : ac.inputs) {
    for (uint8_t b : {in.a_alarm, in.b_alarm, in.c_alarm, in.f_alarm}) i.u8(b);
    i.list(in.switch_alarms);
    i.list(in.p40_44);
  }
  for (uint8_t b : {ac.ac_a_alarm, ac.ac_b_alarm, ac.ac_c_alarm}) i.u8(b);
  return i;
}

// DATAFLAG | rc_value | M | M x (value P P*f32)
Info rect_analog(const RectifierGroup& r, uint8_t flag) {
  Info i;
  i.u8(flag);
  i.f32(r.rc_value);
  i.u8(static_cast<uint8_t>(r.modules.size()));
  for (const Rectifier& m : r.modules) {
    i.f32(m.value);
    i.values(m.p41_41);
  }
  return i;
}

// DATAFLAG | M | M x (s1 s2 s3 U U*u8)
Info rect_states(const RectifierGroup& r, uint8_t flag) {
  Info i;
  i.u8(flag);
  i.u8(static_cast<uint8_t>(r.modules.size()));
  for (const Rectifier& m : r.modules) {
    for (uint8_t s : m.state) i.u8(s);
    i.list(m.p41_43);
  }
  return i;
}

// DATAFLAG | M | M x (alarm W W*u8)
Info rect_alarms(const RectifierGroup& r, uint8_t flag) {
  Info i;
  i.u8(flag);
  i.u8(static_cast<uint8_t>(r.modules.size()));
  for (const Rectifier& m : r.modules) {
    i.u8(m.alarm);
    i.list(m.p41_44);
  }
  return i;
}

// DATAFLAG | [S] | S x (voltage current M M*f32 N N*f32 P P*f32)
Info dc_analog(const DcDistribution& dc, uint8_t flag) {
  Info i;
  i.u8(flag);
  if (dc.count_byte) i.u8(static_cast<uint8_t>(dc.screens.size()));
  for (const DcScreen& s : dc.screens) {
    i.f32(s.voltage);
    i.f32(s.current);
    i.values(s.m);
    i.values(s.n);
    i.values(s.p);
  }
  return i;
}

// DATAFLAG | [S] | S x (alarm A A*u8 B B*u8)
Info dc_alarms(const DcDistribution& dc, uint8_t flag) {
  Info i;
  i.u8(flag);
  if (dc.count_byte) i.u8(static_cast<uint8_t>(dc.screens.size()));
  for (const DcScreen& s : dc.screens) {
    i.u8(s.alarm);
    i.list(s.alert_m);
    i.list(s.alert_p);
  }
  return i;
}

}  // namespace sim
