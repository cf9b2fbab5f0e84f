// pmbuspower_419's answer decoders: thin calls into protocol/.
#pragma once

#define RAVO_STUB_DECODER(name)                                                   \
  template <class Data, int DataId>                                               \
  int pmbuspower_419<Data, DataId>::name(const unsigned char*, int) { return -1; }
RAVO_STUB_DECODER(parse40_41)
RAVO_STUB_DECODER(parse40_43)
RAVO_STUB_DECODER(parse40_44)
RAVO_STUB_DECODER(parse41_41)
RAVO_STUB_DECODER(parse41_43)
RAVO_STUB_DECODER(parse41_44)
RAVO_STUB_DECODER(parse42_41)
RAVO_STUB_DECODER(parse42_41_2)
RAVO_STUB_DECODER(parse42_44)
RAVO_STUB_DECODER(parse42_44_2)
#undef RAVO_STUB_DECODER
