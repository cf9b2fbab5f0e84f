// Any byte stream through the frame layer's process(), in chunks whose sizes
// the input chooses, with the poll cycle running.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDevice f;
  f.device.has_dc_ = true;
  f.device.RefreshStatus();
  size_t pos = 0;
  while (pos < size) {
    const size_t chunk = 1 + data[pos] % 64;
    ++pos;
    const size_t n = chunk < size - pos ? chunk : size - pos;
    f.feed(std::string(reinterpret_cast<const char*>(data + pos), n));
    pos += n;
    f.controller->clock_.advance(std::chrono::milliseconds(chunk * 10));
    f.device.RefreshStatus();
  }
  return 0;
}
