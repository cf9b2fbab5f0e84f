// Decoders of the AC distribution answers (CID1 40H). `data` is the INFO
// after DATAFLAG, `len` its length. Each returns the bytes walked, or -1 when
// the answer is shorter than its counts announce; what was stored before the
// field that did not fit keeps its new value.
#pragma once

#include "protocol/decode_context.h"
#include "protocol/record.h"

namespace protocol {

// analog values
int parse40_41(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx);
// switch states
int parse40_43(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx);
// alarm states
int parse40_44(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
               const DecodeContext& ctx);

}  // namespace protocol
