// A failure the tool reports in one line on stderr and ends with exit code 1.
#pragma once

#include <stdexcept>

class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
