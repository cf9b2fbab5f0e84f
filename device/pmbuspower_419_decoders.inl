// pmbuspower_419's answer decoders: thin calls into protocol/, writing their
// diagnostic lines to the device's stream.
#pragma once

#include "protocol/ac_decoders.h"
#include "protocol/dc_decoders.h"
#include "protocol/decode_context.h"
#include "protocol/rectifier_decoders.h"

template <class Data, int DataId>
protocol::DecodeContext pmbuspower_419<Data, DataId>::decode_context() const {
  return {&this->diagnostics()};
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse40_41(const unsigned char* data, int len) {
  return protocol::parse40_41(this->data_, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse40_43(const unsigned char* data, int len) {
  return protocol::parse40_43(this->data_, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse40_44(const unsigned char* data, int len) {
  return protocol::parse40_44(this->data_, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse41_41(const unsigned char* data, int len) {
  return protocol::parse41_41(this->data_, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse41_43(const unsigned char* data, int len) {
  return protocol::parse41_43(this->data_, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse41_44(const unsigned char* data, int len) {
  return protocol::parse41_44(this->data_, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse42_41(const unsigned char* data, int len) {
  return protocol::parse42_41(this->data_.dc, this->dc_i_adjust_, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse42_41_2(const unsigned char* data, int len) {
  return protocol::parse42_41(this->data_.dc2, this->dc_i_adjust_, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse42_44(const unsigned char* data, int len) {
  return protocol::parse42_44(this->data_.dc, data, len, decode_context());
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::parse42_44_2(const unsigned char* data, int len) {
  return protocol::parse42_44(this->data_.dc2, data, len, decode_context());
}
