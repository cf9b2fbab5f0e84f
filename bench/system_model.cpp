/*
 * Builds a synthetic power system of a requested shape for the benchmarks, without reading a
 * scenario. The private helpers fill the AC, rectifier and DC parts with fixed formulas, so equal
 * shapes give equal values. make_model() joins the parts, and both make_scenario() and answers()
 * start from it, which keeps the simulated system and the ready-made answer frames in agreement.
 */
#include "bench/system_model.h"

#include "sim/answer_frame.h"

namespace bench {
namespace {

sim::Value v(float f) { return sim::Value{f, true}; }

sim::AcDistribution make_ac(int inputs) {
  sim::AcDistribution ac;
  for (int i = 0; i < inputs; ++i) {
    sim::AcInput in;
    // The index shifts the values so that inputs differ: the second input gets 221.5 here.
    in.a = v(220.5F + i);
    in.b = v(221.0F + i);
    in.c = v(219.8F + i);
    in.f = v(50.0F);
    in.p40_44.assign(8, 0);
    ac.inputs.push_back(in);
  }
  ac.ac_a = v(12.5F);
  ac.ac_b = v(11.8F);
  ac.ac_c = v(12.1F);
  ac.p40_43.assign(3, 0);
  return ac;
}

sim::RectifierGroup make_rectifiers(int count) {
  sim::RectifierGroup g;
  g.rc_value = v(53.5F);
  for (int k = 0; k < count; ++k) {
    sim::Rectifier r;
    // The remainder keeps values within 18.0 to 18.6 for any count; modules 1 and 8 both get 18.1.
    r.value = v(18.0F + 0.1F * static_cast<float>(k % 7));
    r.p41_41 = {v(41.0F + static_cast<float>(k % 5)), v(53.5F), v(50.0F), v(35.0F)};
    r.p41_43.assign(1, 0);
    r.p41_44.assign(4, 0);
    g.modules.push_back(r);
  }
  return g;
}

sim::DcDistribution make_dc(int screens) {
  sim::DcDistribution dc;
  dc.count_byte = true;
  for (int s = 0; s < screens; ++s) {
    sim::DcScreen sc;
    sc.voltage = v(53.5F - 0.1F * static_cast<float>(s));
    // Falls by 20 a screen, 109.5 then 89.5, and stays positive for up to six screens.
    sc.current = v(109.5F - 20.0F * static_cast<float>(s));
    sc.m = {v(2.5F), v(2.4F), v(2.6F), v(2.5F)};
    for (int j = 0; j < 9; ++j) sc.n.push_back(v(10.0F + static_cast<float>(j)));
    sc.p = {v(25.0F), v(24.5F), v(26.0F)};
    sc.alert_m.assign(4, 0);
    sc.alert_p.assign(3, 0);
    dc.screens.push_back(sc);
  }
  return dc;
}

}  // namespace

sim::Model make_model(const Shape& shape) {
  sim::Model m;
  // With no inputs m.ac stays empty, and likewise m.dc without screens; rectifiers are set even
  // for a count of 0, so answers() can dereference them unchecked.
  if (shape.ac_inputs > 0) m.ac = make_ac(shape.ac_inputs);
  m.rectifiers = make_rectifiers(shape.rectifiers);
  if (shape.screens > 0) m.dc = make_dc(shape.screens);
  return m;
}

sim::Scenario make_scenario(const Shape& shape) {
  sim::Scenario sc;
  sc.name = "bench";
  sc.model = make_model(shape);
  return sc;
}

std::vector<Answer> answers(const Shape& shape) {
  const sim::Model m = make_model(shape);
  std::vector<Answer> out;
  // Stores both the bare INFO bytes and the complete frame around them, under the version and
  // address of the same model.
  auto add = [&](const char* name, uint8_t cid1, const sim::Info& info) {
    sim::AnswerHeader h;
    h.ver = m.version;
    h.adr = m.address;
    h.cid1 = cid1;
    out.push_back({name, cid1, info.bytes, sim::answer_frame(h, info, m.filler)});
  };
  // The names are those listed in bench/report.cpp. A shape with AC and DC yields eight answers,
  // one with neither yields three.
  if (m.ac) {
    add("40H/41H", 0x40, sim::ac_analog(*m.ac, 0));
    add("40H/43H", 0x40, sim::ac_states(*m.ac, 0));
    add("40H/44H", 0x40, sim::ac_alarms(*m.ac, 0));
  }
  add("41H/41H", 0x41, sim::rect_analog(*m.rectifiers, 0));
  add("41H/43H", 0x41, sim::rect_states(*m.rectifiers, 0));
  add("41H/44H", 0x41, sim::rect_alarms(*m.rectifiers, 0));
  if (m.dc) {
    add("42H/41H", 0x42, sim::dc_analog(*m.dc, 0));
    add("42H/44H", 0x42, sim::dc_alarms(*m.dc, 0));
  }
  return out;
}

const char* device_config_json() { return R"({"appSetting": {"has_ac": "1", "has_dc": "1"}})"; }

}  // namespace bench
