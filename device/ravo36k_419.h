// The device type this plug-in provides.
#pragma once

#include "device/pmbuspower_419.h"
#include "protocol/record.h"

// Template argument that RoundDone passes to SendSP with the record.
constexpr int RAVO36K_419_DATA_ID = 5535;

class ravo36k_419 : public pmbuspower_419<ravo36k_419_Data_t, RAVO36K_419_DATA_ID> {
 public:
  using Driver = pmbuspower_419<ravo36k_419_Data_t, RAVO36K_419_DATA_ID>;
  ravo36k_419();
  ~ravo36k_419() override;
  // RoundDone calls this after sending the record, before the per-signal threshold checks.
  void RunCheckThreshold() override;
};
