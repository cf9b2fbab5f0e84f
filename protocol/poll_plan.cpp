/*
 * Plans one polling cycle: AC answers first, then rectifier, then DC, with switch and alarm steps
 * left out when no change is flagged. next_state picks the state and command_for gives its
 * command; answer_info then exposes the answer's INFO, from which detect_dc_layout derives the
 * layout that dc_screens needs.
 */
#include "protocol/poll_plan.h"

#include <cstring>

namespace poll {

namespace {

constexpr uint8_t PROTOCOL_WITH_DC_GROUP = 33;  // 21H: DC commands carry the group byte too

int32_t dc_step(const Progress& p) { return p.has_dc ? DC_ANALOG : COMPLETE; }

bool wants(const Progress& p, uint8_t flag, uint8_t bits) {
  return p.first_cycle || (flag & bits) != 0;
}

}  // namespace

bool is_poll_state(int32_t state) {
  switch (state) {
    case AC_ANALOG:
    case AC_SWITCH:
    case AC_ALARM:
    case RECT_ANALOG:
    case RECT_SWITCH:
    case RECT_ALARM:
    case DC_ANALOG:
    case DC_ALARM:
      return true;
    default:
      return false;
  }
}

// The offset is clamped to the end: with n = 1, from(2) gives bytes + 1 and length 0, so the
// pointer never passes the data.
Info Info::from(int k) const {
  if (k >= n) return {bytes + (n > 0 ? n : 0), 0};
  return {bytes + k, n - k};
}

// LENID counts characters, two per decoded byte, hence the halving: 0AH 00H is 10 characters, 5
// bytes. The result points into `frame`, which must outlive it.
Info answer_info(const unsigned char* frame) {
  const int lenid = frame[4] | frame[5] << 8;
  return {frame + 6, lenid >> 1};
}

Command command_for(int32_t state, uint8_t protocol_ver) {
  const bool dc_group = protocol_ver == PROTOCOL_WITH_DC_GROUP;
  switch (state) {
    case AC_ANALOG:
      return {0x40, 0x41, true};
    case AC_SWITCH:
      return {0x40, 0x43, true};
    case AC_ALARM:
      return {0x40, 0x44, true};
    case RECT_ANALOG:
      return {0x41, 0x41, false};
    case RECT_SWITCH:
      return {0x41, 0x43, false};
    case RECT_ALARM:
      return {0x41, 0x44, false};
    case DC_ANALOG:
      return {0x42, 0x41, dc_group};
    default:
      return {0x42, 0x44, dc_group};
  }
}

int32_t first_state(bool has_ac) { return has_ac ? AC_ANALOG : RECT_ANALOG; }

int32_t next_state(int32_t state, const Progress& p, uint8_t flag) {
  switch (state) {
    case AC_ANALOG:
      if (wants(p, flag, SWITCHES_CHANGED)) return AC_SWITCH;
      return wants(p, flag, ALARMS_CHANGED) ? AC_ALARM : RECT_ANALOG;
    case AC_SWITCH:
      // Judged by the switch answer's own flag, unlike the rectifier steps below.
      return wants(p, flag, ALARMS_CHANGED) ? AC_ALARM : RECT_ANALOG;
    case AC_ALARM:
      return RECT_ANALOG;
    // The rectifier switch and alarm commands follow the analog answer's flag.
    case RECT_ANALOG:
      // Reads p.rect_flag, not `flag`, so the caller must store the analog answer's DATAFLAG there
      // before calling.
      if (wants(p, p.rect_flag, SWITCHES_CHANGED)) return RECT_SWITCH;
      return wants(p, p.rect_flag, ALARMS_CHANGED) ? RECT_ALARM : dc_step(p);
    case RECT_SWITCH:
      return wants(p, p.rect_flag, ALARMS_CHANGED) ? RECT_ALARM : dc_step(p);
    case RECT_ALARM:
      return dc_step(p);
    case DC_ANALOG:
      // There is no DC switch state, so either bit leads to the alarm command.
      return wants(p, flag, SWITCHES_CHANGED | ALARMS_CHANGED) ? DC_ALARM : COMPLETE;
    default:
      return COMPLETE;
  }
}

int32_t detect_dc_layout(const Info& info) {
  if (info.n < 5) return DC_LAYOUT_UNKNOWN;
  float voltage;
  // Copied because the float starts at an odd offset; 00H 00H 58H 42H reads as 54.0, so no count
  // byte.
  std::memcpy(&voltage, info.bytes + 1, sizeof voltage);
  return voltage > 40.0f && voltage < 60.0f ? DC_LAYOUT_NO_COUNT : DC_LAYOUT_COUNT;
}

DcScreens dc_screens(const Info& info, int32_t layout) {
  if (layout == DC_LAYOUT_NO_COUNT) return {info.from(1), false, 0};
  const bool has_count = info.n >= 2;
  // Zero screens received and no count byte both give 0; has_count tells them apart.
  return {info.from(2), has_count, has_count ? info.bytes[1] : 0u};
}

}  // namespace poll
