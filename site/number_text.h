// Numbers appended to a text buffer without a string per number.
#pragma once

#include <cstdint>
#include <string>

// The decimal digits of n.
void append_uint(std::string& out, uint64_t n);
// v with `digits` digits after the point, as printf's "%.*f" writes it.
void append_fixed(std::string& out, double v, int digits);
// Two hex digits, upper case, and "H": "0AH".
void append_hex_byte(std::string& out, unsigned v);
