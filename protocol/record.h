// The device data record: 1720 packed little-endian bytes. It is the published
// payload, the history entry and the cache image, so every offset is a stored
// format. Never bind a pointer or reference to a multi-byte member: they sit at
// odd offsets and the target may fault on unaligned access.
#pragma once

#include <cstddef>
#include <cstdint>

// A list with a capacity of 0 occupies no bytes. C++ has no zero-size member,
// so the blocks have a specialisation without the list for that capacity;
// code that stores such a list checks the capacity with `if constexpr`.
// Each struct is also marked packed: only the attribute, not the pragma, makes
// the compiler reject pointers and references bound to a member
// (-Waddress-of-packed-member, "cannot bind packed field").
#pragma pack(push, 1)

// One AC input.
template <unsigned char P40_41, unsigned char P40_44>
struct __attribute__((packed)) tele_c_pmbuspower_ac_channel {
  float a;
  float b;
  float c;
  float f;
  uint8_t p40_41_count;
  float p40_41[P40_41];
  uint8_t a_alarm;
  uint8_t b_alarm;
  uint8_t c_alarm;
  uint8_t f_alarm;
  uint8_t p40_44_count;
  uint8_t p40_44[P40_44];

  static constexpr unsigned char P40_41_SIZE() { return P40_41; }
  static constexpr unsigned char p40_44_SIZE() { return P40_44; }
};

template <unsigned char P40_44>
struct __attribute__((packed)) tele_c_pmbuspower_ac_channel<0, P40_44> {
  float a;
  float b;
  float c;
  float f;
  uint8_t p40_41_count;
  uint8_t a_alarm;
  uint8_t b_alarm;
  uint8_t c_alarm;
  uint8_t f_alarm;
  uint8_t p40_44_count;
  uint8_t p40_44[P40_44];

  static constexpr unsigned char P40_41_SIZE() { return 0; }
  static constexpr unsigned char p40_44_SIZE() { return P40_44; }
};

// The AC distribution's switch-state lists (40H/43H).
template <unsigned char AIRLOCK, unsigned char P40_43>
struct __attribute__((packed)) tele_c_pmbuspower_ac {
  uint8_t airlock_count;
  uint8_t airlock[AIRLOCK];
  uint8_t p40_43_count;
  uint8_t p40_43[P40_43];

  static constexpr unsigned char AIRLOCK_MAX() { return AIRLOCK; }
  static constexpr unsigned char P40_43_SIZE() { return P40_43; }
};

template <unsigned char P40_43>
struct __attribute__((packed)) tele_c_pmbuspower_ac<0, P40_43> {
  uint8_t airlock_count;
  uint8_t p40_43_count;
  uint8_t p40_43[P40_43];

  static constexpr unsigned char AIRLOCK_MAX() { return 0; }
  static constexpr unsigned char P40_43_SIZE() { return P40_43; }
};

// One rectifier.
template <unsigned char P41_41, unsigned char P41_43, unsigned char P41_44>
struct __attribute__((packed)) tele_c_pmbuspower_rc_channel {
  float value;
  uint8_t p41_41_count;
  float p41_41[P41_41];
  uint8_t state[3];
  uint8_t p41_43_count;
  uint8_t p41_43[P41_43];
  uint8_t alarm;
  uint8_t p41_44_count;
  uint8_t p41_44[P41_44];

  static constexpr unsigned char P41_41_SIZE() { return P41_41; }
  static constexpr unsigned char P41_43_SIZE() { return P41_43; }
  static constexpr unsigned char P41_44_SIZE() { return P41_44; }
};

// One DC distribution screen.
template <unsigned char M, unsigned char N, unsigned char P, unsigned char ALERT_M,
          unsigned char ALERT_P>
struct __attribute__((packed)) tele_c_pmbuspower_dc {
  float voltage;
  float current;
  uint8_t m_count;
  float m[M];
  uint8_t n_count;
  float n[N];
  uint8_t p_count;
  float p[P];
  uint8_t alarm;
  uint8_t alert_m_count;
  uint8_t alert_m[ALERT_M];
  uint8_t alert_p_count;
  uint8_t alert_p[ALERT_P];

  static constexpr unsigned char M_SIZE() { return M; }
  static constexpr unsigned char N_SIZE() { return N; }
  static constexpr unsigned char P_SIZE() { return P; }
  static constexpr unsigned char ALERT_M_SIZE() { return ALERT_M; }
  static constexpr unsigned char ALERT_P_SIZE() { return ALERT_P; }
};

using ac_channel_t = tele_c_pmbuspower_ac_channel<0, 8>;
using ac_states_t = tele_c_pmbuspower_ac<0, 3>;
using rc_channel_t = tele_c_pmbuspower_rc_channel<4, 1, 4>;
using dc_screen_t = tele_c_pmbuspower_dc<4, 9, 3, 64, 13>;

constexpr int AC_CHANNEL_CAPACITY = 2;
constexpr int RC_CHANNEL_CAPACITY = 40;

struct __attribute__((packed)) ravo36k_419_Data_t {
  uint32_t data_id;
  uint8_t reserved0[4];
  float ac_a;
  float ac_b;
  float ac_c;
  uint8_t channel_count;
  ac_states_t ac;  // airlock_count, airlock, p40_43_count, p40_43
  uint8_t ac_a_alarm;
  uint8_t ac_b_alarm;
  uint8_t ac_c_alarm;
  uint8_t reserved1[7];
  ac_channel_t acChannel[AC_CHANNEL_CAPACITY];
  float rc_value;
  uint8_t rc_count;
  rc_channel_t rcChannel[RC_CHANNEL_CAPACITY];
  uint8_t reserved2[4];
  dc_screen_t dc;
  uint8_t reserved3[7];
  uint8_t update_time[7];
  uint8_t reserved4[4];
  dc_screen_t dc2;
  uint8_t reserved5[7];
};

#pragma pack(pop)

constexpr std::size_t RECORD_SIZE = 1720;

// The stored layout, checked field by field.
static_assert(sizeof(ravo36k_419_Data_t) == RECORD_SIZE, "record size");
static_assert(sizeof(ac_channel_t) == 30, "AC input block size");
static_assert(sizeof(rc_channel_t) == 32, "rectifier block size");
static_assert(sizeof(dc_screen_t) == 155, "DC screen block size");

#define RAVO_AT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "::" #field " offset")

RAVO_AT(ravo36k_419_Data_t, data_id, 0);
RAVO_AT(ravo36k_419_Data_t, reserved0, 4);
RAVO_AT(ravo36k_419_Data_t, ac_a, 8);
RAVO_AT(ravo36k_419_Data_t, ac_b, 12);
RAVO_AT(ravo36k_419_Data_t, ac_c, 16);
RAVO_AT(ravo36k_419_Data_t, channel_count, 20);
RAVO_AT(ravo36k_419_Data_t, ac.airlock_count, 21);
RAVO_AT(ravo36k_419_Data_t, ac.p40_43_count, 22);
RAVO_AT(ravo36k_419_Data_t, ac.p40_43, 23);
RAVO_AT(ravo36k_419_Data_t, ac_a_alarm, 26);
RAVO_AT(ravo36k_419_Data_t, ac_b_alarm, 27);
RAVO_AT(ravo36k_419_Data_t, ac_c_alarm, 28);
RAVO_AT(ravo36k_419_Data_t, reserved1, 29);
RAVO_AT(ravo36k_419_Data_t, acChannel, 36);
RAVO_AT(ravo36k_419_Data_t, acChannel[1], 66);
RAVO_AT(ravo36k_419_Data_t, rc_value, 96);
RAVO_AT(ravo36k_419_Data_t, rc_count, 100);
RAVO_AT(ravo36k_419_Data_t, rcChannel, 101);
RAVO_AT(ravo36k_419_Data_t, rcChannel[39], 101 + 32 * 39);
RAVO_AT(ravo36k_419_Data_t, reserved2, 1381);
RAVO_AT(ravo36k_419_Data_t, dc, 1385);
RAVO_AT(ravo36k_419_Data_t, dc.voltage, 1385);
RAVO_AT(ravo36k_419_Data_t, dc.alert_p, 1385 + 142);
RAVO_AT(ravo36k_419_Data_t, reserved3, 1540);
RAVO_AT(ravo36k_419_Data_t, update_time, 1547);
RAVO_AT(ravo36k_419_Data_t, reserved4, 1554);
RAVO_AT(ravo36k_419_Data_t, dc2, 1558);
RAVO_AT(ravo36k_419_Data_t, dc2.voltage, 1558);
RAVO_AT(ravo36k_419_Data_t, dc2.alert_p, 1558 + 142);
RAVO_AT(ravo36k_419_Data_t, reserved5, 1713);

RAVO_AT(ac_channel_t, a, 0);
RAVO_AT(ac_channel_t, b, 4);
RAVO_AT(ac_channel_t, c, 8);
RAVO_AT(ac_channel_t, f, 12);
RAVO_AT(ac_channel_t, p40_41_count, 16);
RAVO_AT(ac_channel_t, a_alarm, 17);
RAVO_AT(ac_channel_t, b_alarm, 18);
RAVO_AT(ac_channel_t, c_alarm, 19);
RAVO_AT(ac_channel_t, f_alarm, 20);
RAVO_AT(ac_channel_t, p40_44_count, 21);
RAVO_AT(ac_channel_t, p40_44, 22);

RAVO_AT(rc_channel_t, value, 0);
RAVO_AT(rc_channel_t, p41_41_count, 4);
RAVO_AT(rc_channel_t, p41_41, 5);
RAVO_AT(rc_channel_t, state, 21);
RAVO_AT(rc_channel_t, p41_43_count, 24);
RAVO_AT(rc_channel_t, p41_43, 25);
RAVO_AT(rc_channel_t, alarm, 26);
RAVO_AT(rc_channel_t, p41_44_count, 27);
RAVO_AT(rc_channel_t, p41_44, 28);

RAVO_AT(dc_screen_t, voltage, 0);
RAVO_AT(dc_screen_t, current, 4);
RAVO_AT(dc_screen_t, m_count, 8);
RAVO_AT(dc_screen_t, m, 9);
RAVO_AT(dc_screen_t, n_count, 25);
RAVO_AT(dc_screen_t, n, 26);
RAVO_AT(dc_screen_t, p_count, 62);
RAVO_AT(dc_screen_t, p, 63);
RAVO_AT(dc_screen_t, alarm, 75);
RAVO_AT(dc_screen_t, alert_m_count, 76);
RAVO_AT(dc_screen_t, alert_m, 77);
RAVO_AT(dc_screen_t, alert_p_count, 141);
RAVO_AT(dc_screen_t, alert_p, 142);

#undef RAVO_AT
