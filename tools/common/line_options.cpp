/*
 * Registers the line flags on a command and turns the parsed values into SerialSettings or a
 * character length for pacing.
 */
#include "tools/common/line_options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

SerialSettings LineOptions::settings() const {
  SerialSettings s;
  s.baud = baud;
  parse_parity(parity, s.parity);
  return s;
}

void add_line_options(CLI::App& cmd, LineOptions& line, const std::string& purpose) {
  cmd.add_option("--baud", line.baud, "Line speed" + purpose + " in bit/s (default 9600)")
      ->type_name("BIT/S")
      ->check([](const std::string& v) {
        // An empty string accepts the value; other text becomes the error message.
        return supported_baud(std::atoi(v.c_str())) ? std::string() : "unsupported speed " + v;
      });
  cmd.add_option("--parity", line.parity, "Parity" + purpose + ": none, odd or even (default none)")
      ->type_name("PARITY")
      ->check(CLI::IsMember({"none", "odd", "even"}));
}

unsigned bits_per_char(const SerialSettings& s) {
  // At 9600 bit/s, 10 bits give 960 characters a second, 11 about 873.
  return s.parity == SerialSettings::Parity::none ? 10 : 11;
}
