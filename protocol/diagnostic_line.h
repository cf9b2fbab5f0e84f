// A printf-formatted diagnostic line on a stream. Formatted on the stack, so
// writing a line costs no allocation.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <ostream>

namespace protocol {

__attribute__((format(printf, 2, 3))) inline void print_line(std::ostream& out, const char* format,
                                                             ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) out.write(text, n < static_cast<int>(sizeof text) ? n : sizeof text - 1);
}

}  // namespace protocol
