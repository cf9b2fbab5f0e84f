// Scenario JSON to Model.
#include <algorithm>
#include <string>

#include "host/frame_codec.h"
#include "sim/info.h"
#include "sim/json_fields.h"
#include "sim/scenario.h"

namespace sim {
namespace {

AcInput read_ac_input(const Json::Value& v, const std::string& path) {
  Fields f(v, path);
  AcInput in;
  in.a = f.value("a");
  in.b = f.value("b");
  in.c = f.value("c");
  in.f = f.value("f");
  in.p40_41 = f.values("p40_41");
  in.a_alarm = f.byte("a_alarm");
  in.b_alarm = f.byte("b_alarm");
  in.c_alarm = f.byte("c_alarm");
  in.f_alarm = f.byte("f_alarm");
  in.switch_alarms = f.bytes("switch_alarms");
  in.p40_44 = f.bytes("p40_44");
  f.finish();
  return in;
}

AcDistribution read_ac(const Json::Value& v, const std::string& path) {
  Fields f(v, path);
  AcDistribution ac;
  if (f.has("inputs")) {
    // Kept for the whole loop, so that an error in an entry can be reported with the list's path
    // and the entry's index.
    const std::string at = f.path("inputs");
    const Json::Value& list = to_array(f.take("inputs"), at, 255);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i)
      ac.inputs.push_back(read_ac_input(list[i], index_path(at, i)));
  }
  ac.ac_a = f.value("ac_a");
  ac.ac_b = f.value("ac_b");
  ac.ac_c = f.value("ac_c");
  ac.airlock = f.bytes("airlock");
  ac.p40_43 = f.bytes("p40_43");
  ac.ac_a_alarm = f.byte("ac_a_alarm");
  ac.ac_b_alarm = f.byte("ac_b_alarm");
  ac.ac_c_alarm = f.byte("ac_c_alarm");
  f.finish();
  return ac;
}

Rectifier read_rectifier(const Json::Value& v, const std::string& path) {
  Fields f(v, path);
  Rectifier r;
  r.value = f.value("value");
  r.p41_41 = f.values("p41_41");
  if (f.has("state")) {
    const Bytes state = f.bytes("state");
    // std::copy writes as many bytes as the list holds and does not grow r.state, so the length
    // must be settled first; 2 bytes or 4 are refused, not padded or cut.
    if (state.size() != 3) throw FieldError(f.path("state"), "expected exactly 3 state bytes");
    std::copy(state.begin(), state.end(), r.state.begin());
  }
  r.p41_43 = f.bytes("p41_43");
  r.alarm = f.byte("alarm");
  r.p41_44 = f.bytes("p41_44");
  f.finish();
  return r;
}

RectifierGroup read_rectifiers(const Json::Value& v, const std::string& path) {
  Fields f(v, path);
  RectifierGroup g;
  g.rc_value = f.value("rc_value");
  if (f.has("modules")) {
    const std::string at = f.path("modules");
    // Entry order is kept: the first module in the JSON becomes the first in g.modules.
    const Json::Value& list = to_array(f.take("modules"), at, 255);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i)
      g.modules.push_back(read_rectifier(list[i], index_path(at, i)));
  }
  f.finish();
  return g;
}

DcScreen read_screen(const Json::Value& v, const std::string& path) {
  Fields f(v, path);
  DcScreen s;
  s.voltage = f.value("voltage");
  s.current = f.value("current");
  s.m = f.values("m");
  s.n = f.values("n");
  s.p = f.values("p");
  s.alarm = f.byte("alarm");
  s.alert_m = f.bytes("alert_m");
  s.alert_p = f.bytes("alert_p");
  f.finish();
  return s;
}

DcDistribution read_dc(const Json::Value& v, const std::string& path) {
  Fields f(v, path);
  DcDistribution dc;
  // Left out, the flag keeps the default that DcDistribution gives it.
  if (f.has("count_byte")) dc.count_byte = to_bool(f.take("count_byte"), f.path("count_byte"));
  if (f.has("screens")) {
    const std::string at = f.path("screens");
    const Json::Value& list = to_array(f.take("screens"), at, 255);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i)
      dc.screens.push_back(read_screen(list[i], index_path(at, i)));
  }
  f.finish();
  return dc;
}

// A model whose answer would not fit in one frame cannot be simulated.
void check_fits(const Info& info, const char* group, const char* answer) {
  // Exactly MAX_INFO bytes still fit. The size is that of the encoded answer itself, so no
  // separate length formula has to follow the encoders.
  if (info.bytes.size() > frame::MAX_INFO)
    throw FieldError(group, std::string("the ") + answer + " answer would carry " +
                                std::to_string(info.bytes.size()) +
                                " INFO bytes, more than a frame holds (" +
                                std::to_string(frame::MAX_INFO) + ")");
}

// Encodes answers of the groups present and throws on the first that is too long. The 0 stands
// where reply_to() passes the DATAFLAG byte; here the result is used only for its size. As
// read_model() ends with this check, a timeline edit that makes one of these answers too long also
// fails at load time.
void check_fits(const Model& m) {
  if (m.ac) {
    check_fits(ac_analog(*m.ac, 0), "ac", "40H/41H");
    check_fits(ac_alarms(*m.ac, 0), "ac", "40H/44H");
  }
  if (m.rectifiers) {
    check_fits(rect_analog(*m.rectifiers, 0), "rectifiers", "41H/41H");
    check_fits(rect_states(*m.rectifiers, 0), "rectifiers", "41H/43H");
    check_fits(rect_alarms(*m.rectifiers, 0), "rectifiers", "41H/44H");
  }
  if (m.dc) {
    check_fits(dc_analog(*m.dc, 0), "dc", "42H/41H");
    check_fits(dc_alarms(*m.dc, 0), "dc", "42H/44H");
  }
}

}  // namespace

// Builds a whole model from one document, both for the start and after each timeline entry. Each
// call begins with a fresh Model, so nothing is carried over from the previous one: a field absent
// from doc has its default.
Model read_model(const Json::Value& doc) {
  Fields f(doc, "");
  Model m;
  // The range is checked before the narrowing, so the cast cannot change the number.
  if (f.has("address"))
    m.address = static_cast<uint8_t>(to_uint(f.take("address"), "address", 0, 255));
  if (f.has("version"))
    m.version = static_cast<uint8_t>(to_uint(f.take("version"), "version", 0, 255));
  if (f.has("check_version")) m.check_version = to_bool(f.take("check_version"), "check_version");
  if (f.has("filler")) {
    const std::string filler = to_string(f.take("filler"), "filler");
    // "hex" is accepted but sets nothing, which leaves the filler at Model's default; other words
    // are errors.
    if (filler == "spaces")
      m.filler = Filler::spaces;
    else if (filler != "hex")
      throw FieldError("filler", "expected \"hex\" or \"spaces\"");
  }
  // A group not in the document stays empty, and reply_to() then has nothing to answer its queries
  // from and falls through to cid2_invalid (04H).
  if (f.has("ac")) m.ac = read_ac(f.take("ac"), "ac");
  if (f.has("rectifiers")) m.rectifiers = read_rectifiers(f.take("rectifiers"), "rectifiers");
  if (f.has("dc")) m.dc = read_dc(f.take("dc"), "dc");
  f.finish();
  check_fits(m);
  return m;
}

}  // namespace sim
