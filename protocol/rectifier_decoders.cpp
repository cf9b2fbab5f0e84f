#include "protocol/rectifier_decoders.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "protocol/byte_reader.h"
#include "protocol/diagnostic_line.h"
#include "protocol/f32_field.h"
#include "protocol/surplus_part.h"

namespace protocol {
namespace {

// value | P | P x f32
template <class Reader>
bool decode_rectifier_values(Reader& r, rc_channel_t& rectifier) {
  const unsigned char* value = r.f32(into(&rectifier.value));
  if (value == nullptr) return false;
  put_f32(&rectifier.value, value);

  uint8_t count;
  if (!r.u8(count, into(&rectifier.p41_41_count))) return false;
  rectifier.p41_41_count = count;
  if (count != rc_channel_t::P41_41_SIZE()) return r.skip(4u * count, beyond(&rectifier.p41_41));
  // Four equal bytes of any kind mean the value is not supplied.
  const unsigned char* values = r.bytes(4u * count, into(&rectifier.p41_41, Filler::equal_any));
  if (values == nullptr) return false;
  for (int j = 0; j < count; ++j)
    put_f32_or(&rectifier.p41_41[j], values + 4 * j, NOT_SUPPLIED_ZERO, Filler::equal_any);
  return true;
}

// The state and alarm answers carry as many parts as the analog answer
// announced, and the record has room for at most 40 of them.
int stored_rectifiers(const ravo36k_419_Data_t& rec) {
  return std::min<int>(rec.rc_count, RC_CHANNEL_CAPACITY);
}

// state[3] | U | U bytes
template <class Reader>
bool decode_rectifier_states(Reader& r, rc_channel_t& rectifier) {
  const unsigned char* states = r.bytes(sizeof rectifier.state, into(&rectifier.state));
  if (states == nullptr) return false;
  std::memcpy(rectifier.state, states, sizeof rectifier.state);

  uint8_t count;
  if (!r.u8(count, into(&rectifier.p41_43_count))) return false;
  rectifier.p41_43_count = count;
  if (count != rc_channel_t::P41_43_SIZE()) return r.skip(count, beyond(&rectifier.p41_43));
  const unsigned char* further = r.bytes(count, into(&rectifier.p41_43));
  if (further == nullptr) return false;
  std::memcpy(rectifier.p41_43, further, count);
  return true;
}

// alarm | W | W bytes
template <class Reader>
bool decode_rectifier_alarms(Reader& r, rc_channel_t& rectifier) {
  if (!r.u8(rectifier.alarm, into(&rectifier.alarm))) return false;

  uint8_t count;
  if (!r.u8(count, into(&rectifier.p41_44_count))) return false;
  rectifier.p41_44_count = count;
  if (count != rc_channel_t::P41_44_SIZE()) return r.skip(count, beyond(&rectifier.p41_44));
  const unsigned char* further = r.bytes(count, into(&rectifier.p41_44));
  if (further == nullptr) return false;
  std::memcpy(rectifier.p41_44, further, count);
  return true;
}

}  // namespace

// DATAFLAG | rc_value | M | M x (value | P | P x f32)
int parse41_41(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx) {
  return with_reader(data, len, ctx, [&](auto& r) {
    if (!r.skip(1, unused("DATAFLAG"))) return -1;  // DATAFLAG belongs to the poll cycle
    const unsigned char* group = r.f32(into(&rec.rc_value));
    if (group == nullptr) return -1;
    put_f32(&rec.rc_value, group);

    uint8_t rectifiers;
    if (!r.u8(rectifiers, into(&rec.rc_count))) return -1;
    rec.rc_count = rectifiers;
    print_line(*ctx.out, "parse 41_41 channel is %d\n", rectifiers);

    for (int k = 0; k < rectifiers; ++k) {
      const bool walked = k < RC_CHANNEL_CAPACITY ? decode_rectifier_values(r, rec.rcChannel[k])
                                                  : skip_surplus_part(r, 4, "value", k);
      if (!walked) return -1;
    }
    return r.position();
  });
}

// DATAFLAG | count (unused) | rc_count x (state[3] | U | U bytes)
int parse41_43(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx) {
  return with_reader(data, len, ctx, [&](auto& r) {
    if (!r.skip(1, unused("DATAFLAG")) || !r.skip(1, unused("rectifier count"))) return -1;
    for (int k = 0; k < stored_rectifiers(rec); ++k)
      if (!decode_rectifier_states(r, rec.rcChannel[k])) return -1;
    return r.position();
  });
}

// DATAFLAG | count (unused) | rc_count x (alarm | W | W bytes)
int parse41_44(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx) {
  return with_reader(data, len, ctx, [&](auto& r) {
    if (!r.skip(1, unused("DATAFLAG")) || !r.skip(1, unused("rectifier count"))) return -1;
    for (int k = 0; k < stored_rectifiers(rec); ++k)
      if (!decode_rectifier_alarms(r, rec.rcChannel[k])) return -1;
    return r.position();
  });
}

}  // namespace protocol
