// What a decoder is given besides the answer: the stream its diagnostic lines
// go to, and an optional tap that hears of every field the byte reader reads
// (where it lies in the INFO, and in which record field it lands or why it
// lands in none). The device writes to std::cout and taps nothing; the tool
// taps every field to show an answer field by field.
#pragma once

#include <cstdint>
#include <ostream>

namespace protocol {

// What became of a field the decoder met.
enum class FieldFate : uint8_t {
  stored,           // copied into `dest` (a filler's substitute where `substituted` says so)
  filler,           // read and kept nowhere: DATAFLAG, a count the decoder does not use
  no_room,          // the record has no field for it: walked over
  beyond_capacity,  // its count is beyond what the record's list or blocks take: walked over
  cut_short,        // announced, but the INFO ends first: the decoder stops here
  not_read,         // the decoder leaves it unread
};

// How a float the power system cannot supply (four equal bytes) is recognised.
enum class Filler : uint8_t {
  none,           // copied as received, whatever the bytes
  equal_nonzero,  // four equal bytes, the first not zero
  equal_any,      // four equal bytes of any kind
};

// One field as the decoder labels it before reading it.
struct FieldLabel {
  const void* dest = nullptr;  // the record field it lands in (or would land in)
  FieldFate fate = FieldFate::stored;
  const char* what = nullptr;  // what it is, for a field with no record field
  int part = -1;               // the AC input or rectifier it belongs to, -1 for none
  Filler filler = Filler::none;
};

inline FieldLabel into(const void* dest, Filler filler = Filler::none) {
  return {dest, FieldFate::stored, nullptr, -1, filler};
}
inline FieldLabel unused(const char* what, int part = -1) {
  return {nullptr, FieldFate::filler, what, part, Filler::none};
}
inline FieldLabel no_room(const char* what, int part = -1) {
  return {nullptr, FieldFate::no_room, what, part, Filler::none};
}
inline FieldLabel beyond(const void* dest) {
  return {dest, FieldFate::beyond_capacity, nullptr, -1, Filler::none};
}
inline FieldLabel beyond(const char* what, int part) {
  return {nullptr, FieldFate::beyond_capacity, what, part, Filler::none};
}

// A field as the tap hears of it.
struct FieldSeen {
  int offset = 0;     // in the INFO
  int size = 0;       // bytes present
  int announced = 0;  // bytes the field should have; more than `size` when cut short
  FieldLabel label;
  uint32_t substituted = 0;  // stored floats replaced by a substitute, bit k for the k-th
};

class FieldTap {
 public:
  virtual void seen(const FieldSeen& field) = 0;

 protected:
  ~FieldTap() = default;
};

struct DecodeContext {
  std::ostream* out;        // diagnostic lines
  FieldTap* tap = nullptr;  // nullptr: nobody listens, and it costs nothing
  int offset = 0;           // where the decoder's `data` begins in the INFO

  DecodeContext at(int more) const { return {out, tap, offset + more}; }
};

// A stream that formats and drops what it is given: for callers that do not
// want the diagnostic lines but should pay what writing them costs.
class DiscardStream : public std::ostream {
 public:
  DiscardStream() : std::ostream(&buffer_) {}

 private:
  struct Buffer : std::streambuf {
    char area[64];
    Buffer() { setp(area, area + sizeof area); }
    int_type overflow(int_type c) override {
      setp(area, area + sizeof area);
      return traits_type::not_eof(c);
    }
  };
  Buffer buffer_;
};

}  // namespace protocol
