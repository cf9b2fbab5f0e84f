// Reads an answer front to back. Every read checks the remaining length
// first, so no count in an answer can make a decoder read past the bytes it
// was given. The first read that does not fit fails the reader for good:
// nothing of that field is returned, and every later read fails too.
#pragma once

#include <cstddef>
#include <cstdint>

class ByteReader {
 public:
  // A null pointer or a length of zero or below gives an empty answer.
  ByteReader(const unsigned char* data, int len)
      : data_(data != nullptr && len > 0 ? data : EMPTY),
        size_(data != nullptr && len > 0 ? static_cast<std::size_t>(len) : 0) {}

  bool ok() const { return ok_; }
  bool failed() const { return !ok_; }
  int position() const { return static_cast<int>(pos_); }

  // The next n bytes, or nullptr when fewer are left. A read of zero bytes
  // that fits returns a valid pointer.
  const unsigned char* bytes(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    const unsigned char* at = data_ + pos_;
    pos_ += n;
    return at;
  }

  bool u8(uint8_t& out) {
    const unsigned char* at = bytes(1);
    if (at == nullptr) return false;
    out = *at;
    return true;
  }

  // The four bytes of a float in received order (least significant first).
  const unsigned char* f32() { return bytes(4); }

  bool skip(std::size_t n) { return bytes(n) != nullptr; }

 private:
  static constexpr unsigned char EMPTY[1] = {0};

  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};
