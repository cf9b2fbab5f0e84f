#include "protocol/dc_decoders.h"

#include <algorithm>
#include <cstring>

#include "protocol/byte_reader.h"
#include "protocol/diagnostic_line.h"
#include "protocol/f32_field.h"

namespace protocol {
namespace {

// A count and its list of floats; the list is stored as received when it
// fits the field and walked over otherwise.
template <class Reader>
bool decode_f32_list(Reader& r, uint8_t& count_field, void* list_field, int capacity) {
  uint8_t count;
  if (!r.u8(count, into(&count_field))) return false;
  count_field = count;
  const bool fits = count <= capacity;
  const unsigned char* list = r.bytes(4u * count, fits ? into(list_field) : beyond(list_field));
  if (list == nullptr) return false;
  if (fits) std::memcpy(list_field, list, 4u * count);
  return true;
}

// A count and its list of bytes; a longer list keeps its first `capacity`
// bytes.
template <class Reader>
bool decode_byte_list(Reader& r, uint8_t& count_field, uint8_t* list_field, int capacity) {
  uint8_t count;
  if (!r.u8(count, into(&count_field))) return false;
  count_field = count;
  const unsigned char* list = r.bytes(count, into(list_field));
  if (list == nullptr) return false;
  std::memcpy(list_field, list, static_cast<std::size_t>(std::min<int>(count, capacity)));
  return true;
}

}  // namespace

// voltage current | M | M x f32 | N | N x f32 | P | P x f32
int parse42_41(dc_screen_t& screen, int32_t dc_i_adjust, const unsigned char* data, int len,
               const DecodeContext& ctx) {
  return with_reader(data, len, ctx, [&](auto& r) {
    const unsigned char* voltage = r.f32(into(&screen.voltage));
    if (voltage == nullptr) return -1;
    put_f32(&screen.voltage, voltage);
    const unsigned char* current = r.f32(into(&screen.current));
    if (current == nullptr) return -1;
    const float adjusted = f32_value(current) * static_cast<float>(dc_i_adjust);
    put_f32(&screen.current, adjusted);
    print_line(*ctx.out, "parse42_41 %f %f\n", static_cast<double>(screen.voltage),
               static_cast<double>(adjusted));

    if (!decode_f32_list(r, screen.m_count, screen.m, dc_screen_t::M_SIZE())) return -1;
    if (!decode_f32_list(r, screen.n_count, screen.n, dc_screen_t::N_SIZE())) return -1;

    uint8_t count;
    if (!r.u8(count, into(&screen.p_count))) return -1;
    screen.p_count = count;
    // The list is not read at all: the rest of the answer counts as used up.
    if (count > dc_screen_t::P_SIZE()) {
      r.unread(static_cast<std::size_t>(r.left()), beyond(&screen.p));
      return len;
    }
    const unsigned char* values = r.bytes(4u * count, into(&screen.p, Filler::equal_nonzero));
    if (values == nullptr) return -1;
    for (int j = 0; j < count; ++j)
      put_f32_or(&screen.p[j], values + 4 * j, NOT_SUPPLIED_MINUS_TENTH);
    return r.position();
  });
}

// alarm | A | A bytes | B | B bytes
int parse42_44(dc_screen_t& screen, const unsigned char* data, int len, const DecodeContext& ctx) {
  return with_reader(data, len, ctx, [&](auto& r) {
    if (!r.u8(screen.alarm, into(&screen.alarm))) return -1;
    if (!decode_byte_list(r, screen.alert_m_count, screen.alert_m, dc_screen_t::ALERT_M_SIZE()))
      return -1;
    if (!decode_byte_list(r, screen.alert_p_count, screen.alert_p, dc_screen_t::ALERT_P_SIZE()))
      return -1;
    return r.position();
  });
}

}  // namespace protocol
