// The shape of a decoder that reads an answer into the whole record: the
// record, the answer's bytes as the poll cycle hands them over, and the
// context for diagnostic lines and the field tap. Returns the bytes walked,
// or -1 when the answer is shorter than its counts announce.
#pragma once

#include "protocol/decode_context.h"
#include "protocol/record.h"

namespace protocol {

using RecordDecoder = int(ravo36k_419_Data_t& rec, const unsigned char* data, int len,
                          const DecodeContext& ctx);

}  // namespace protocol
