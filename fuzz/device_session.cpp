// A whole device session from a byte script: answer frames (checksums always
// right, so the decoders see the bytes), RefreshStatus, Get_Value,
// DeviceIoControl, cache images and the passing of time, with the threshold
// mode and the DC layout set by the first byte. The reserved bytes of the
// record must stay zero while no cache image was loaded.
#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/frame_codec.h"

namespace {

// Reads the input from front to back. Running out is no error: byte() then gives 0 and bytes()
// whatever is left, so a truncated step still runs, with zero or short arguments.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string bytes(size_t n) {
    // Compares n with what remains rather than pos_ + n with size_, so no sum can overflow; pos_
    // never passes size_, so the subtraction cannot wrap.
    const size_t k = n < size_ - pos_ ? n : size_ - pos_;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), k);
    pos_ += k;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Draws all settings from one byte, whose bits overlap in dc_i_adjust. For example, 0x9A gives
// b_mode 3 (1 + 2), has_ac 1 because bit 2 is clear, has_dc 1 because bit 3 is set, layout index 9
// % 4 = 1 and dc_i_adjust -102.
Json::Value config_from(uint8_t b) {
  Json::Value config(Json::objectValue);
  Json::Value& app = config["appSetting"];
  app["b_mode"] = std::to_string(1 + b % 4);
  app["has_ac"] = (b & 0x04) ? "0" : "1";
  app["has_dc"] = (b & 0x08) ? "1" : "0";
  const char* layouts[] = {"-1", "1", "0", "2"};
  app["no_dc_number"] = layouts[(b >> 4) % 4];
  app["dc_i_adjust"] = std::to_string(static_cast<int8_t>(b));
  return config;
}

bool reserved_zero(const ravo36k_419_Data_t& d) {
  auto zero = [](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] != 0) return false;
    return true;
  };
  return zero(d.reserved0, 4) && zero(d.reserved1, 7) && zero(d.reserved2, 4) &&
         zero(d.reserved3, 7) && zero(d.reserved4, 4) && zero(d.reserved5, 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Script s(data, size);
  FuzzDevice f(config_from(s.byte()));
  for (const char* id : {"220600120010", "220600130010", "220600140010", "220600160010",
                         "220600170010", "210600320010", "210600330010", "210600340010"}) {
    f.device.threshold_levels_[id] = 1;
    f.device.threshold_values_[id] = 50.0f;
  }
  bool cache_loaded = false;
  while (!s.done()) {
    switch (s.byte() % 8) {
      case 0: {
        const uint8_t cid1 = 0x40 + s.byte() % 3;
        // The return code 0x04 comes up for one byte value in sixteen, and also when the script
        // has run out.
        const uint8_t rtn = (s.byte() & 0x0F) == 0 ? 0x04 : 0x00;
        const std::string info = s.bytes(s.byte());
        f.feed(frame::encode(f.device.protocol_ver_, f.device.address(), cid1, rtn,
                             reinterpret_cast<const uint8_t*>(info.data()), info.size()));
        break;
      }
      case 1:
        f.device.RefreshStatus();
        break;
      case 2: {
        const char* keys[] = {"out_v", "ac", "Ac", "x"};
        // Only out_of_range is tolerated; an exception of another type would leave the target and
        // end the run.
        try {
          f.device.Get_Value(0, keys[s.byte() % 4]);
        } catch (const std::out_of_range&) {
        }
        break;
      }
      case 3: {
        const int codes[] = {300, 310, 320, 0};
        const int code = codes[s.byte() % 4];
        const std::string in = s.bytes(s.byte() % 32);
        std::vector<unsigned char> out(s.byte() % 8);
        int out_len = 0;
        f.device.DeviceIoControl(code, in.data(), static_cast<int>(in.size()),
                                 out.empty() ? nullptr : out.data(), static_cast<int>(out.size()),
                                 out_len);
        break;
      }
      case 4: {
        // An odd byte asks for RECORD_SIZE bytes, an even one for a length taken from the next
        // byte; a script that ends early shortens either.
        const std::string image = s.bytes(s.byte() % 2 ? RECORD_SIZE : s.byte());
        // Stays set for the rest of the session, since a loaded image may itself have filled the
        // reserved bytes.
        if (f.device.LoadFromCache(image) == 1) cache_loaded = true;
        break;
      }
      case 5:
        f.controller->clock_.advance(std::chrono::milliseconds(100 * s.byte()));
        break;
      case 6:
        f.device.last_round_time_ -= boost::posix_time::seconds(s.byte());
        break;
      case 7:
        // Up to 15 bytes with no framing added, so they can land between frames or open one that
        // never ends.
        f.feed(s.bytes(s.byte() % 16));
        break;
    }
    // Checked after every step, so a stray write aborts at the step that made it.
    if (!cache_loaded && !reserved_zero(f.device.data_)) std::abort();
  }
  return 0;
}
