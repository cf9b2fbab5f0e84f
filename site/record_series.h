// The values of a record that are plotted and summarised: the DC screens'
// voltage and current, the AC inputs' phases and frequency, the rectifiers'
// output and each rectifier's current, by name.
#pragma once

#include <string>
#include <vector>

#include "protocol/record.h"

// Every name, in a fixed order (summaries number the fields by it).
const std::vector<std::string>& series_names();

// The names a request may ask for: dc_voltage, dc_current, dc2_voltage,
// dc2_current, ac1_a .. ac2_f, rc_value, rc1 .. rc40.
bool known_series(const std::string& name);

// A series name parsed once, for reading it from many records.
struct SeriesField {
  enum Kind { none, dc, dc2, rc_value, ac, rc } kind = none;
  int index = 0;  // ac: the input (1, 2); rc: the rectifier (1 ..)
  char part = 0;  // dc: 'v' or 'i'; ac: 'a', 'b', 'c' or 'f'
  std::string name;
};
SeriesField parse_series_field(const std::string& name);
bool series_value(const ravo36k_419_Data_t& r, const SeriesField& field, double& out);

// A field's value in a record; false when the record does not hold it (a
// rectifier beyond the count, an input beyond the inputs, a NaN).
bool series_value(const ravo36k_419_Data_t& r, const std::string& name, double& out);

// A second DC screen the device never filled is all zero bytes.
bool dc_screen_present(const dc_screen_t& screen);
