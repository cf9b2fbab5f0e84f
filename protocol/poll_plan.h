// The poll cycle's plan: which command leads to each poll state, which state
// follows an answer, and where the parts of an answer's INFO begin. Pure: the
// device owns the state and does the sending and decoding.
#pragma once

#include <cstdint>

namespace poll {

// Values of cmd_state_: the answer the cycle awaits.
constexpr int32_t AC_ANALOG = 0;
constexpr int32_t AC_SWITCH = 1;
constexpr int32_t AC_ALARM = 2;
constexpr int32_t RECT_ANALOG = 4;
constexpr int32_t RECT_SWITCH = 5;
constexpr int32_t RECT_ALARM = 6;
constexpr int32_t DC_ANALOG = 7;
constexpr int32_t DC_ALARM = 8;
constexpr int32_t IDLE = 10;  // cycle finished; any answer now is a control answer
// Not a poll state: the answer just taken was the cycle's last.
constexpr int32_t COMPLETE = -1;

// DATAFLAG bits announcing a change since the last read.
constexpr uint8_t SWITCHES_CHANGED = 0x10;
constexpr uint8_t ALARMS_CHANGED = 0x01;

bool is_poll_state(int32_t state);

// The INFO bytes of a decoded answer frame; never read past `n`.
struct Info {
  const unsigned char* bytes;
  int n;

  uint8_t dataflag() const { return n > 0 ? bytes[0] : 0; }
  // The bytes from INFO[k] on: empty when the answer is shorter.
  Info from(int k) const;
};

// Decoded frame: VER ADR CID1 RTN, LENID (16-bit little-endian, INFO
// characters), INFO.
Info answer_info(const unsigned char* frame);

struct Command {
  uint8_t cid1;
  uint8_t cid2;
  bool with_group;  // INFO is the one command-group byte
};

// The command whose answer `state` awaits (a poll state).
Command command_for(int32_t state, uint8_t protocol_ver);

int32_t first_state(bool has_ac);

// What the cycle knows when it picks the next command.
struct Progress {
  bool first_cycle;  // no valid record yet: every optional command is sent
  bool has_dc;
  uint8_t rect_flag;  // DATAFLAG of this cycle's rectifier analog answer
};

// The state after the answer awaited in `state` (a poll state), whose
// DATAFLAG is `flag`; COMPLETE when that answer ends the cycle.
int32_t next_state(int32_t state, const Progress& p, uint8_t flag);

// DC answers come with or without a screen count byte after DATAFLAG.
constexpr int32_t DC_LAYOUT_UNKNOWN = -1;
constexpr int32_t DC_LAYOUT_NO_COUNT = 1;
constexpr int32_t DC_LAYOUT_COUNT = 2;

// A DC voltage right after DATAFLAG means there is no count byte. Needs
// DATAFLAG and four more bytes; a shorter answer decides nothing.
int32_t detect_dc_layout(const Info& info);

// Where the screens of a DC answer begin under a layout.
struct DcScreens {
  Info first;
  bool has_count;  // a count byte was received
  unsigned count;  // the count byte, 0 without one
};
DcScreens dc_screens(const Info& info, int32_t layout);

}  // namespace poll
