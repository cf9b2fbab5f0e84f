#include "protocol/ac_decoders.h"

#include <cstdint>
#include <cstring>
#include <ostream>

#include "protocol/ac_input_part.h"
#include "protocol/byte_reader.h"
#include "protocol/f32_field.h"
#include "protocol/surplus_part.h"

namespace protocol {
namespace {

// a_alarm b_alarm c_alarm f_alarm | Q | Q bytes | R | R bytes
template <class Reader>
bool decode_ac_input_alarms(Reader& r, ac_channel_t& input, int i) {
  if (!r.u8(input.a_alarm, into(&input.a_alarm)) || !r.u8(input.b_alarm, into(&input.b_alarm)) ||
      !r.u8(input.c_alarm, into(&input.c_alarm)) || !r.u8(input.f_alarm, into(&input.f_alarm)))
    return false;

  uint8_t unstored;  // a list the record has no room for
  if (!r.u8(unstored, unused("switch alarm count", i)) ||
      !r.skip(unstored, no_room("switch alarms", i)))
    return false;

  uint8_t count;
  if (!r.u8(count, into(&input.p40_44_count))) return false;
  input.p40_44_count = count;
  if (count != ac_channel_t::p40_44_SIZE()) return r.skip(count, beyond(&input.p40_44));
  const unsigned char* list = r.bytes(count, into(&input.p40_44));
  if (list == nullptr) return false;
  std::memcpy(input.p40_44, list, count);
  return true;
}

}  // namespace

// N | N x (a b c f | P | P x f32) | ac_a ac_b ac_c
int parse40_41(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx) {
  return with_reader(data, len, ctx, [&](auto& r) {
    std::ostream& out = *ctx.out;
    uint8_t inputs;
    if (!r.u8(inputs, into(&rec.channel_count))) return -1;
    rec.channel_count = inputs;
    out << "parse40_41 channel_count is " << static_cast<int>(inputs) << std::endl;

    for (int i = 0; i < inputs; ++i) {
      const bool walked = i < AC_CHANNEL_CAPACITY ? decode_ac_input(r, rec.acChannel[i], i, out)
                                                  : skip_surplus_part(r, 16, "a b c f", i);
      if (!walked) return -1;
    }

    const unsigned char* closing = r.f32(into(&rec.ac_a, Filler::equal_nonzero));
    if (closing == nullptr) return -1;
    put_f32_or(&rec.ac_a, closing, NOT_SUPPLIED_MINUS_TENTH);
    if ((closing = r.f32(into(&rec.ac_b, Filler::equal_nonzero))) == nullptr) return -1;
    put_f32_or(&rec.ac_b, closing, NOT_SUPPLIED_MINUS_TENTH);
    if ((closing = r.f32(into(&rec.ac_c, Filler::equal_nonzero))) == nullptr) return -1;
    put_f32_or(&rec.ac_c, closing, NOT_SUPPLIED_MINUS_TENTH);
    return r.position();
  });
}

// K | K states | U | U states
int parse40_43(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx) {
  return with_reader(data, len, ctx, [&](auto& r) {
    uint8_t airlocks;
    if (!r.u8(airlocks, into(&rec.ac.airlock_count))) return -1;
    rec.ac.airlock_count = airlocks;
    // The record has no room for airlock states: the decoder refuses the answer.
    static_assert(ac_states_t::AIRLOCK_MAX() == 0, "airlock states would be stored here");
    if (airlocks > ac_states_t::AIRLOCK_MAX()) {
      r.unread(airlocks, no_room("airlock states"));
      return -1;
    }

    uint8_t count;
    if (!r.u8(count, into(&rec.ac.p40_43_count))) return -1;
    rec.ac.p40_43_count = count;
    // A list of another length is not read, so its length is not checked either.
    if (count != ac_states_t::P40_43_SIZE()) {
      r.unread(count, beyond(&rec.ac.p40_43));
      return r.position() + count;
    }
    const unsigned char* states = r.bytes(count, into(&rec.ac.p40_43));
    if (states == nullptr) return -1;
    std::memcpy(rec.ac.p40_43, states, count);
    return r.position();
  });
}

// inputs (unused) | 2 x (4 alarms | Q | Q bytes | R | R bytes) | ac_a_alarm ac_b_alarm ac_c_alarm
int parse40_44(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx) {
  return with_reader(data, len, ctx, [&](auto& r) {
    uint8_t inputs;
    if (!r.u8(inputs, unused("AC input count"))) return -1;
    *ctx.out << "channel is " << static_cast<int>(inputs) << std::endl;

    // The answer always carries both input parts, whatever its count says.
    for (int i = 0; i < AC_CHANNEL_CAPACITY; ++i)
      if (!decode_ac_input_alarms(r, rec.acChannel[i], i)) return -1;

    if (!r.u8(rec.ac_a_alarm, into(&rec.ac_a_alarm)) ||
        !r.u8(rec.ac_b_alarm, into(&rec.ac_b_alarm)) ||
        !r.u8(rec.ac_c_alarm, into(&rec.ac_c_alarm)))
      return -1;
    return r.position();
  });
}

}  // namespace protocol
