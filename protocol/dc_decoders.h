// Decoders of one DC distribution screen's part of a 42H answer. Screen 1 and
// screen 2 share them: the caller passes the screen block to fill. `len`
// counts the bytes from `data` to the end of the INFO. Each returns the bytes
// walked, or -1 when the part is shorter than its counts announce; what was
// stored before the field that did not fit keeps its new value.
#pragma once

#include <cstdint>

#include "protocol/decode_context.h"
#include "protocol/record.h"

namespace protocol {

// Analog values; the received current is multiplied by `dc_i_adjust`.
// A P list above its capacity ends the answer: the result is then `len`.
int parse42_41(dc_screen_t& screen, int32_t dc_i_adjust, const unsigned char* data, int len,
               const DecodeContext& ctx);
// alarm states
int parse42_44(dc_screen_t& screen, const unsigned char* data, int len, const DecodeContext& ctx);

}  // namespace protocol
