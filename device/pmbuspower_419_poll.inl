// pmbuspower_419's poll cycle: RefreshStatus and process_payload.
#pragma once

template <class Data, int DataId>
bool pmbuspower_419<Data, DataId>::RefreshStatus() {
  return false;
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::process_payload() {
  return 0;
}
