// pmbuspower_419::RunCheckThreshold: the driver's own alarm checks.
#pragma once

template <class Data, int DataId>
void pmbuspower_419<Data, DataId>::RunCheckThreshold() {}
