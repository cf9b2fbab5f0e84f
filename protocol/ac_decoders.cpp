#include "protocol/ac_decoders.h"

#include <cstdint>
#include <cstring>
#include <iostream>

#include "protocol/ac_input_part.h"
#include "protocol/byte_reader.h"
#include "protocol/f32_field.h"

namespace protocol {
namespace {

// The record has no room for this list; the copy is there for blocks that have it.
template <class States>
void store_airlock(States& states, const unsigned char* bytes, uint8_t count) {
  if constexpr (States::AIRLOCK_MAX() > 0) {
    std::memcpy(states.airlock, bytes, count);
  } else {
    (void)states, (void)bytes, (void)count;
  }
}

// a_alarm b_alarm c_alarm f_alarm | Q | Q bytes | R | R bytes
bool decode_ac_input_alarms(ByteReader& r, ac_channel_t& input) {
  if (!r.u8(input.a_alarm) || !r.u8(input.b_alarm) || !r.u8(input.c_alarm) || !r.u8(input.f_alarm))
    return false;

  uint8_t unstored;  // a list the record has no room for
  if (!r.u8(unstored) || !r.skip(unstored)) return false;

  uint8_t count;
  if (!r.u8(count)) return false;
  input.p40_44_count = count;
  if (count != ac_channel_t::p40_44_SIZE()) return r.skip(count);
  const unsigned char* list = r.bytes(count);
  if (list == nullptr) return false;
  std::memcpy(input.p40_44, list, count);
  return true;
}

}  // namespace

// N | N x (a b c f | P | P x f32) | ac_a ac_b ac_c
int parse40_41(ravo36k_419_Data_t& rec, const unsigned char* data, int len) {
  ByteReader r(data, len);
  uint8_t inputs;
  if (!r.u8(inputs)) return -1;
  rec.channel_count = inputs;
  std::cout << "parse40_41 channel_count is " << static_cast<int>(inputs) << std::endl;

  for (int i = 0; i < inputs; ++i) {
    const bool walked =
        i < AC_CHANNEL_CAPACITY ? decode_ac_input(r, rec.acChannel[i]) : skip_ac_input(r);
    if (!walked) return -1;
  }

  const unsigned char* closing = r.f32();
  if (closing == nullptr) return -1;
  put_f32_or(&rec.ac_a, closing, NOT_SUPPLIED_MINUS_TENTH);
  if ((closing = r.f32()) == nullptr) return -1;
  put_f32_or(&rec.ac_b, closing, NOT_SUPPLIED_MINUS_TENTH);
  if ((closing = r.f32()) == nullptr) return -1;
  put_f32_or(&rec.ac_c, closing, NOT_SUPPLIED_MINUS_TENTH);
  return r.position();
}

// K | K states | U | U states
int parse40_43(ravo36k_419_Data_t& rec, const unsigned char* data, int len) {
  ByteReader r(data, len);
  uint8_t airlocks;
  if (!r.u8(airlocks)) return -1;
  rec.ac.airlock_count = airlocks;
  if (airlocks > ac_states_t::AIRLOCK_MAX()) return -1;
  const unsigned char* airlock = r.bytes(airlocks);
  if (airlock == nullptr) return -1;
  store_airlock(rec.ac, airlock, airlocks);

  uint8_t count;
  if (!r.u8(count)) return -1;
  rec.ac.p40_43_count = count;
  // A list of another length is not read, so its length is not checked either.
  if (count != ac_states_t::P40_43_SIZE()) return r.position() + count;
  const unsigned char* states = r.bytes(count);
  if (states == nullptr) return -1;
  std::memcpy(rec.ac.p40_43, states, count);
  return r.position();
}

// inputs (unused) | 2 x (4 alarms | Q | Q bytes | R | R bytes) | ac_a_alarm ac_b_alarm ac_c_alarm
int parse40_44(ravo36k_419_Data_t& rec, const unsigned char* data, int len) {
  ByteReader r(data, len);
  uint8_t inputs;
  if (!r.u8(inputs)) return -1;
  std::cout << "channel is " << static_cast<int>(inputs) << std::endl;

  // The answer always carries both input parts, whatever its count says.
  for (ac_channel_t& input : rec.acChannel)
    if (!decode_ac_input_alarms(r, input)) return -1;

  if (!r.u8(rec.ac_a_alarm) || !r.u8(rec.ac_b_alarm) || !r.u8(rec.ac_c_alarm)) return -1;
  return r.position();
}

}  // namespace protocol
