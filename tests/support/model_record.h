// The record a driver should hold after a completed cycle against a simulated
// power system, built from the simulator's model by each field's storage
// rules. It never calls the driver's decoders: a fault shared by both sides
// would hide.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/record.h"
#include "sim/model.h"

// Every byte of the record: the fields the model defines, `data_id`, the
// given time stamp, and zero elsewhere. Holds for a model within the record's
// capacities, with two AC inputs or none (the 40H/44H answer is read as two),
// whose list counts have not changed since the device's first cycle (a list
// beyond its count keeps older contents) and whose DC layout the device has
// detected.
ravo36k_419_Data_t record_from_model(const sim::Model& model, uint32_t data_id,
                                     const uint8_t (&update_time)[7], int32_t dc_i_adjust = 1);

// "" when both are equal; else the first differing byte, named by its field
// block and offset, with both values.
std::string record_difference(const ravo36k_419_Data_t& expected, const ravo36k_419_Data_t& actual);

ravo36k_419_Data_t record_of(const std::string& bytes);  // a published image, 1720 bytes
