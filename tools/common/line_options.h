// The line as every command that opens or paces one takes it: --baud and
// --parity, checked while the command line is read.
#pragma once

#include <string>

#include "host/serial_port.h"

namespace CLI {
class App;
}

struct LineOptions {
  int baud = 9600;
  std::string parity = "none";

  SerialSettings settings() const;
};

// Adds --baud and --parity to `cmd`; `purpose` goes into their help, e.g.
// " for the pacing".
void add_line_options(CLI::App& cmd, LineOptions& line, const std::string& purpose = "");

// Bits a character takes on the line: start, 8 data, the parity bit if any, stop.
unsigned bits_per_char(const SerialSettings& s);
