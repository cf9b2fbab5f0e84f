#include "sim/replies.h"

#include <cmath>
#include <cstring>

namespace sim {
namespace {

Reply error(uint8_t code) {
  Reply r;
  r.rtn = code;
  return r;
}

Reply data(Info info, Group g, uint8_t clears = 0) {
  Reply r;
  r.info = std::move(info);
  r.group = g;
  r.clears = clears;
  return r;
}

uint8_t flag_of(const DataFlags& flags, Group g) { return flags[static_cast<std::size_t>(g)]; }

// Year (high byte first), month, day, hour, minute, second.
bool valid_time(const uint8_t* t) {
  return t[2] >= 1 && t[2] <= 12 && t[3] >= 1 && t[3] <= 31 && t[4] < 24 && t[5] < 60 && t[6] < 60;
}

Reply control(const Request& req, std::size_t want_len, bool valid) {
  Reply r = error(req.len != want_len ? rtn::format : valid ? rtn::ok : rtn::invalid_data);
  r.control = true;
  return r;
}

Reply ac_reply(const AcDistribution& ac, uint8_t flag, uint8_t cid2) {
  switch (cid2) {
    case 0x41:
      return data(ac_analog(ac, flag), Group::ac);
    case 0x43:
      return data(ac_states(ac, flag), Group::ac, dataflag::states_changed);
    case 0x44:
      return data(ac_alarms(ac, flag), Group::ac, dataflag::alarms_changed);
  }
  return error(rtn::cid2_invalid);
}

Reply rect_reply(const RectifierGroup& rect, uint8_t flag, const Request& req) {
  switch (req.cid2) {
    case 0x41:
      return data(rect_analog(rect, flag), Group::rectifiers);
    case 0x43:
      return data(rect_states(rect, flag), Group::rectifiers, dataflag::states_changed);
    case 0x44:
      return data(rect_alarms(rect, flag), Group::rectifiers, dataflag::alarms_changed);
    case 0x45:
      return control(req, 2, true);
    case 0x4E:
      return control(req, 7, req.len == 7 && valid_time(req.info));
  }
  return error(rtn::cid2_invalid);
}

Reply dc_reply(const DcDistribution& dc, uint8_t flag, const Request& req) {
  switch (req.cid2) {
    case 0x41:
      return data(dc_analog(dc, flag), Group::dc);
    case 0x44:
      return data(dc_alarms(dc, flag), Group::dc, dataflag::alarms_changed);
    case 0x48: {
      float value = 0.0F;
      if (req.len == 5) std::memcpy(&value, req.info + 1, sizeof value);
      return control(req, 5, std::isfinite(value));
    }
  }
  return error(rtn::cid2_invalid);
}

bool is_query(uint8_t cid2) { return cid2 == 0x41 || cid2 == 0x43 || cid2 == 0x44; }

constexpr uint8_t GET_VERSION = 0x4F;

// "Get protocol version" (4FH) and "get device address" (50H): answered by
// the header alone, which carries the system's VER and ADR, whatever VER the
// command came with (unless the system checks it).
bool is_identity(uint8_t cid2) { return cid2 == GET_VERSION || cid2 == 0x50; }

}  // namespace

Reply reply_to(const Model& model, const DataFlags& flags, const Request& req) {
  // "Get protocol version" is how a master finds the VER to speak, so it is
  // answered whatever VER it came in.
  if (model.check_version && req.ver != model.version && req.cid2 != GET_VERSION)
    return error(rtn::ver);
  if (is_identity(req.cid2) && req.cid1 >= 0x40 && req.cid1 <= 0x42)
    return error(req.len == 0 ? rtn::ok : rtn::format);
  // Queries take at most the command group byte.
  if (is_query(req.cid2) && req.len > 1 && req.cid1 >= 0x40 && req.cid1 <= 0x42)
    return error(rtn::format);
  switch (req.cid1) {
    case 0x40:
      if (model.ac) return ac_reply(*model.ac, flag_of(flags, Group::ac), req.cid2);
      break;
    case 0x41:
      if (model.rectifiers)
        return rect_reply(*model.rectifiers, flag_of(flags, Group::rectifiers), req);
      break;
    case 0x42:
      if (model.dc) return dc_reply(*model.dc, flag_of(flags, Group::dc), req);
      break;
  }
  return error(rtn::cid2_invalid);
}

}  // namespace sim
