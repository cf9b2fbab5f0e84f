// Which decoder reads which answer, and from where: the AC decoders get the
// INFO after DATAFLAG, the rectifier decoders the whole INFO, the DC decoders
// each screen's part after DATAFLAG (and the screen count byte, under the
// layout that has that byte), screen 2 from where screen 1 ended. The first
// DC analog answer settles an unknown DC layout. The device, the decode tool,
// the fuzz targets and the benchmarks all read answers through this.
#pragma once

#include <cstdint>

#include "protocol/decode_context.h"
#include "protocol/poll_plan.h"
#include "protocol/record.h"

namespace protocol {

// What the dispatch needs to know of the device's settings; `dc_layout`
// changes when the answer settles it.
struct AnswerSettings {
  int32_t dc_layout = poll::DC_LAYOUT_UNKNOWN;
  int32_t dc_i_adjust = 1;
};

struct AnswerRead {
  const char* decoder = nullptr;  // "parse41_41", "parse42_41 + parse42_41_2"
  int first = -1;                 // the first decoder's result
  int end = -1;                   // where in the INFO the walk ended; -1 for an answer
                                  // shorter than its counts
};

// True for the answers a decoder reads: CID1 40H and 41H to CID2 41H, 43H
// and 44H, CID1 42H to CID2 41H and 44H.
bool has_decoder(uint8_t cid1, uint8_t cid2);

// Decodes the answer to CID1/CID2 (one that has_decoder) into the record.
// Besides the decoders' own lines it writes the poll cycle's diagnostic lines
// for rectifier and DC answers; the tap also hears of DATAFLAG, the DC screen
// count and the bytes no decoder walks.
AnswerRead read_answer(ravo36k_419_Data_t& rec, uint8_t cid1, uint8_t cid2, const poll::Info& info,
                       AnswerSettings& settings, const DecodeContext& ctx);

}  // namespace protocol
