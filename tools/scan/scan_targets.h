// What `ravo36k scan` asks: which addresses, in which protocol versions,
// as written on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A byte as "20H" (hex, either case), "0x20" or "32"; none for anything
// else or a value above 255.
std::optional<uint8_t> parse_byte(const std::string& text);

// "1-32", "0-255" or a list such as "1,3,7-9": the addresses in ascending
// order, each once. Throws std::invalid_argument with a one-line reason that
// names the piece that is wrong.
std::vector<uint8_t> parse_address_list(const std::string& text);

// "20H,21H": the versions in the order given, each once. Throws
// std::invalid_argument like parse_address_list.
std::vector<uint8_t> parse_byte_list(const std::string& text);
