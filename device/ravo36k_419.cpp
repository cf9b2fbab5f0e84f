/*
 * Sets the device type's name and hands the alarm checks to the driver template unchanged.
 */
#include "device/ravo36k_419.h"

ravo36k_419::ravo36k_419() { device_type_ = "ravo36k_419"; }

ravo36k_419::~ravo36k_419() {}

void ravo36k_419::RunCheckThreshold() { Driver::RunCheckThreshold(); }
