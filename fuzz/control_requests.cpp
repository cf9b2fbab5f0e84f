// Any control request: code, input and output sizes from the first bytes,
// buffers of exactly those sizes (or null), the rest as input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int codes[] = {300, 310, 320, 0, -1, 301};
  const int code = codes[data[0] % 6];
  const int out_size = static_cast<int8_t>(data[1]) % 9;
  const bool null_in = data[2] & 0x80;
  const int in_len =
      (data[2] & 0x40) ? -static_cast<int>(data[2] & 0x3F) : static_cast<int>(size - 3);
  FuzzDevice f;
  unsigned char* in = nullptr;
  if (!null_in && size > 3) {
    in = static_cast<unsigned char*>(std::malloc(size - 3));
    std::memcpy(in, data + 3, size - 3);
  }
  unsigned char* out = out_size > 0 ? static_cast<unsigned char*>(std::malloc(out_size)) : nullptr;
  int out_len = -7;
  f.device.DeviceIoControl(code, in, in ? in_len : (null_in ? in_len : 0), out, out_size, out_len);
  if (out_len > 0 && out_len > out_size) std::abort();
  std::free(in);
  std::free(out);
  return 0;
}
