// pmbuspower_419::DeviceIoControl: control commands and their result query.
#pragma once

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::DeviceIoControl(int, const void*, int, void*, int, int& outLen) {
  outLen = 0;
  return 0;
}
