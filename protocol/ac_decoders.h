// Decoders of the AC distribution answers (CID1 40H). `data` is the INFO
// after DATAFLAG, `len` its length. Each returns the bytes walked, or -1 when
// the answer is shorter than its counts announce; what was stored before the
// field that did not fit keeps its new value.
#pragma once

#include "protocol/record_decoder.h"

namespace protocol {

RecordDecoder parse40_41;  // analog values
RecordDecoder parse40_43;  // switch states
RecordDecoder parse40_44;  // alarm states

}  // namespace protocol
