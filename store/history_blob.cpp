#include "store/history_blob.h"

namespace {
// Inflating stops here: no record is anywhere near this large.
constexpr std::size_t MAX_RECORD = 1 << 20;
// Chosen by measurement (the README's Performance section): level 6 takes
// the simulator's records to 34-93 bytes where level 1 gives 43-120, for
// 1.7 times the instructions; an 8 KB window holds the dictionary and one
// record; a small hash table keeps the copy of the primed stream cheap.
constexpr int LEVEL = 6;
constexpr int WINDOW_BITS = 13;
constexpr int MEM_LEVEL = 2;
}  // namespace

// The dictionary is loaded once into a primed stream; each record deflates
// from a copy of it, which costs far less than loading the dictionary again.
RecordPacker::RecordPacker() {
  const std::string& dict = record_dictionary();
  ready_ = deflateInit2(&z_, LEVEL, Z_DEFLATED, WINDOW_BITS, MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
  if (ready_ && deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dict.data()),
                                     static_cast<uInt>(dict.size())) != Z_OK) {
    deflateEnd(&z_);
    ready_ = false;
  }
}

RecordPacker::~RecordPacker() {
  if (ready_) deflateEnd(&z_);
}

int RecordPacker::pack(const unsigned char* record, unsigned len, std::string& out) {
  z_stream z{};
  if (!ready_ || deflateCopy(&z, &z_) != Z_OK) {
    out.assign(reinterpret_cast<const char*>(record), len);
    return record_encoding::RAW;
  }
  out.resize(deflateBound(&z, len));
  z.next_in = const_cast<Bytef*>(record);
  z.avail_in = len;
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const uLong size = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END || size >= len) {
    out.assign(reinterpret_cast<const char*>(record), len);
    return record_encoding::RAW;
  }
  out.resize(size);
  return record_encoding::ZLIB_DICT;
}

RecordUnpacker::RecordUnpacker() { ready_ = inflateInit(&z_) == Z_OK; }

RecordUnpacker::~RecordUnpacker() {
  if (ready_) inflateEnd(&z_);
}

bool RecordUnpacker::unpack(int encoding, const void* blob, int len, std::string& out) {
  out.clear();
  if (encoding == record_encoding::RAW) {
    if (len > 0) out.assign(static_cast<const char*>(blob), static_cast<std::size_t>(len));
    return true;
  }
  if ((encoding != record_encoding::ZLIB && encoding != record_encoding::ZLIB_DICT) || !ready_ ||
      len <= 0 || inflateReset(&z_) != Z_OK)
    return false;
  z_.next_in = static_cast<Bytef*>(const_cast<void*>(blob));
  z_.avail_in = static_cast<uInt>(len);
  // Straight into `out`: a record is 1720 bytes, so one pass fills it.
  out.resize(2048);
  std::size_t have = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (have == out.size()) {
      if (out.size() >= MAX_RECORD) break;
      out.resize(out.size() * 2);
    }
    z_.next_out = reinterpret_cast<Bytef*>(&out[have]);
    z_.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&z_, Z_NO_FLUSH);
    have = out.size() - z_.avail_out;
    if (rc == Z_NEED_DICT) {
      // Only the dictionary of this encoding is ever asked for; zlib checks its checksum.
      const std::string& dict = record_dictionary();
      if (encoding != record_encoding::ZLIB_DICT ||
          inflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dict.data()),
                               static_cast<uInt>(dict.size())) != Z_OK)
        break;
      rc = Z_OK;
    }
    if (rc == Z_BUF_ERROR && z_.avail_in == 0) break;  // cut short
  }
  out.resize(have);
  return rc == Z_STREAM_END && z_.avail_in == 0;
}

int deflate_record(const unsigned char* record, unsigned len, std::string& out) {
  RecordPacker p;
  return p.pack(record, len, out);
}

bool inflate_record(int encoding, const void* blob, int len, std::string& out) {
  RecordUnpacker u;
  return u.unpack(encoding, blob, len, out);
}
