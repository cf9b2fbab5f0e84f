// Decoders of the AC distribution answers (CID1 40H). `data` is the INFO
// after DATAFLAG, `len` its length. Each returns the bytes walked, or -1 when
// the answer is shorter than its counts announce; what was stored before the
// field that did not fit keeps its new value.
#pragma once

#include "protocol/record.h"

namespace protocol {

int parse40_41(ravo36k_419_Data_t& rec, const unsigned char* data, int len);  // analog values
int parse40_43(ravo36k_419_Data_t& rec, const unsigned char* data, int len);  // switch states
int parse40_44(ravo36k_419_Data_t& rec, const unsigned char* data, int len);  // alarm states

}  // namespace protocol
