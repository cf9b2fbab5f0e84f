#include "store/history_blob.h"

#include <zlib.h>

namespace {
// Inflating stops here: no record is anywhere near this large.
constexpr uLong MAX_RECORD = 1 << 20;
}  // namespace

// The zlib form of a record when it is smaller than the record; empty otherwise.
std::string deflate_record(const unsigned char* record, unsigned len) {
  uLongf size = compressBound(len);
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size, record, len, Z_BEST_COMPRESSION) !=
          Z_OK ||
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
