// Small helpers for the configuration tests: JSON from text, output as lines.
#pragma once

#include <json/reader.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

inline Json::Value parse_json(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  if (!reader.parse(text, value)) throw std::invalid_argument("bad JSON in test: " + text);
  return value;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
