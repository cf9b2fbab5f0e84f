#include "store/history_blob.h"

#include <zlib.h>

namespace {
// Inflating stops here: no record is anywhere near this large.
constexpr uLong MAX_RECORD = 1 << 20;
}  // namespace

namespace {

// One compressor per thread, reset for each record: setting one up costs
// a quarter of a megabyte of allocations and clearing, more than the
// record itself. The output is what compress2() makes at the same level.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit(&z_, Z_BEST_COMPRESSION) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // False when zlib fails; `size` in: room at `out`, out: bytes made.
  bool deflate_all(const unsigned char* in, unsigned len, unsigned char* out, uLongf& size) {
    if (!ok_ || deflateReset(&z_) != Z_OK) return false;
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = len;
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(size);
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) return false;
    size = z_.total_out;
    return true;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

// The zlib form of a record when it is smaller than the record; empty otherwise.
std::string deflate_record(const unsigned char* record, unsigned len) {
  thread_local Deflater deflater;
  uLongf size = compressBound(len);
  std::string out(size, '\0');
  if (!deflater.deflate_all(record, len, reinterpret_cast<unsigned char*>(&out[0]), size) ||
      size >= len)
    return {};
  out.resize(size);
  return out;
}

bool inflate_record(const void* blob, int len, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(blob));
  z.avail_in = static_cast<uInt>(len);
  out.clear();
  unsigned char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() <= MAX_RECORD) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && z.avail_in == 0;
}
