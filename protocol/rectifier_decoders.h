// Decoders of the rectifier answers (CID1 41H). `data` is the whole INFO,
// DATAFLAG included, `len` its length. Each returns the bytes walked, or -1
// when the answer is shorter than its counts announce; what was stored before
// the field that did not fit keeps its new value.
#pragma once

#include "protocol/record_decoder.h"

namespace protocol {

// Analog values; sets rc_count, which the state and alarm answers then walk.
RecordDecoder parse41_41;
RecordDecoder parse41_43;  // switch states
RecordDecoder parse41_44;  // alarm states

}  // namespace protocol
