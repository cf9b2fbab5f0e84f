// pmbuspower_419::Get_Value: "out_v" and "ac".
#pragma once

#include <stdexcept>

template <class Data, int DataId>
float pmbuspower_419<Data, DataId>::Get_Value(unsigned int, const std::string&) const {
  throw std::out_of_range("数据未就绪");
}
