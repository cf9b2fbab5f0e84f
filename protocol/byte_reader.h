// Reads an answer front to back. Every read checks the remaining length
// first, so no count in an answer can make a decoder read past the bytes it
// was given. The first read that does not fit fails the reader for good:
// nothing of that field is returned, and every later read fails too.
// The tapped reader also tells a tap of every field it reads (with the label
// the decoder gives it) and of the one that did not fit; the plain reader
// ignores the labels, so a decoder that nobody listens to pays nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/decode_context.h"
#include "protocol/f32_field.h"

template <bool Tapped>
class BasicByteReader {
 public:
  // A null pointer or a length of zero or below gives an empty answer.
  BasicByteReader(const unsigned char* data, int len)
      : data_(data != nullptr && len > 0 ? data : EMPTY),
        size_(data != nullptr && len > 0 ? static_cast<std::size_t>(len) : 0) {}
  BasicByteReader(const unsigned char* data, int len, const protocol::DecodeContext& ctx)
      : BasicByteReader(data, len) {
    tap_ = ctx.tap;
    base_ = ctx.offset;
  }

  bool ok() const { return ok_; }
  bool failed() const { return !ok_; }
  int position() const { return static_cast<int>(pos_); }
  int left() const { return static_cast<int>(size_ - pos_); }

  // The next n bytes, or nullptr when fewer are left. A read of zero bytes
  // that fits returns a valid pointer.
  const unsigned char* bytes(std::size_t n, const protocol::FieldLabel& label = {}) {
    if (!ok_) return nullptr;
    if (n > size_ - pos_) {
      if constexpr (Tapped) report(size_ - pos_, n, cut_short(label));
      ok_ = false;
      return nullptr;
    }
    const unsigned char* at = data_ + pos_;
    if constexpr (Tapped) {
      if (n > 0) report(n, n, label);
    }
    pos_ += n;
    return at;
  }

  bool u8(uint8_t& out, const protocol::FieldLabel& label = {}) {
    const unsigned char* at = bytes(1, label);
    if (at == nullptr) return false;
    out = *at;
    return true;
  }

  // The four bytes of a float in received order (least significant first).
  const unsigned char* f32(const protocol::FieldLabel& label = {}) { return bytes(4, label); }

  bool skip(std::size_t n, const protocol::FieldLabel& label = {}) {
    return bytes(n, label) != nullptr;
  }

  // Tells the tap of n bytes from here that the decoder leaves unread; the
  // position stays.
  void unread(std::size_t n, const protocol::FieldLabel& label) {
    if constexpr (Tapped) {
      if (!ok_ || n == 0) return;
      protocol::FieldLabel l = label;
      l.fate = protocol::FieldFate::not_read;
      report(n < size_ - pos_ ? n : size_ - pos_, n, l);
    } else {
      (void)n, (void)label;
    }
  }

 private:
  static constexpr unsigned char EMPTY[1] = {0};

  static protocol::FieldLabel cut_short(protocol::FieldLabel label) {
    label.fate = protocol::FieldFate::cut_short;
    label.filler = protocol::Filler::none;
    return label;
  }

  void report(std::size_t size, std::size_t announced, const protocol::FieldLabel& label) {
    if (tap_ == nullptr) return;
    protocol::FieldSeen f;
    f.offset = base_ + static_cast<int>(pos_);
    f.size = static_cast<int>(size);
    f.announced = static_cast<int>(announced);
    f.label = label;
    if (label.filler != protocol::Filler::none)
      for (std::size_t k = 0; 4 * k + 4 <= size && k < 32; ++k)
        if (protocol::is_filler(data_ + pos_ + 4 * k, label.filler)) f.substituted |= 1u << k;
    tap_->seen(f);
  }

  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
  protocol::FieldTap* tap_ = nullptr;
  int base_ = 0;
};

using ByteReader = BasicByteReader<false>;
using TappedByteReader = BasicByteReader<true>;

namespace protocol {

// Runs `walk` (which takes a reader of either kind) over the bytes, with the
// tapped reader only when the context has a tap.
template <class Walk>
int with_reader(const unsigned char* data, int len, const DecodeContext& ctx, Walk walk) {
  if (ctx.tap != nullptr) {
    TappedByteReader r(data, len, ctx);
    return walk(r);
  }
  ByteReader r(data, len);
  return walk(r);
}

}  // namespace protocol
