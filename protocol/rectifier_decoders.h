// Decoders of the rectifier answers (CID1 41H). `data` is the whole INFO,
// DATAFLAG included, `len` its length. Each returns the bytes walked, or -1
// when the answer is shorter than its counts announce; what was stored before
// the field that did not fit keeps its new value.
#pragma once

#include "protocol/decode_context.h"
#include "protocol/record.h"

namespace protocol {

// Analog values; sets rc_count, which the state and alarm answers then walk.
int parse41_41(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx);
// switch states
int parse41_43(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx);
// alarm states
int parse41_44(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx);

}  // namespace protocol
