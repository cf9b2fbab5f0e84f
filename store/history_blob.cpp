#include "store/history_blob.h"

namespace {
// Inflating stops here: no record is anywhere near this large.
constexpr std::size_t MAX_RECORD = 1 << 20;
// Chosen by measurement (docs/performance.md): zlib's level 6 takes
// the simulator's records to 34-93 bytes where level 1 gives 43-120, for
// 1.7 times the instructions; an 8 KB window holds the dictionary and one
// record; a small hash table keeps the copy of the primed stream cheap.
constexpr int LEVEL = 6;
constexpr int WINDOW_BITS = 13;
constexpr int MEM_LEVEL = 2;
// zstd's level 3, chosen by measurement as well: a sixth of zlib's
// instructions, and 32-76 bytes a record where level 1 gives up to 97 for
// the same cost.
constexpr int ZSTD_LEVEL = 3;

// The dictionary, loaded once per process into zstd's prepared forms; both
// are read-only once made, so every thread's context shares them.
struct ZstdDictionaries {
  ZSTD_CDict* c;
  ZSTD_DDict* d;
  ZstdDictionaries() {
    const std::string& dict = record_dictionary();
    c = ZSTD_createCDict(dict.data(), dict.size(), ZSTD_LEVEL);
    d = ZSTD_createDDict(dict.data(), dict.size());
  }
  ~ZstdDictionaries() {
    ZSTD_freeCDict(c);
    ZSTD_freeDDict(d);
  }
  ZstdDictionaries(const ZstdDictionaries&) = delete;
  ZstdDictionaries& operator=(const ZstdDictionaries&) = delete;
};

const ZstdDictionaries& zstd_dictionaries() {
  static const ZstdDictionaries dicts;
  return dicts;
}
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
  // The frame says its size and carries a checksum of the record (4 bytes,
  // a few hundred instructions), so a damaged blob is never taken for a record.
  zstd_ = zstd_dictionaries().c != nullptr ? ZSTD_createCCtx() : nullptr;
  if (zstd_ != nullptr &&
      (ZSTD_isError(ZSTD_CCtx_refCDict(zstd_, zstd_dictionaries().c)) ||
       ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_checksumFlag, 1)) ||
       ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_contentSizeFlag, 1)))) {
    ZSTD_freeCCtx(zstd_);
    zstd_ = nullptr;
  }
}

RecordPacker::~RecordPacker() {
  if (ready_) deflateEnd(&z_);
  ZSTD_freeCCtx(zstd_);
}

int RecordPacker::pack(const unsigned char* record, unsigned len, std::string& out) {
  if (len != RECORD_BYTES || zstd_ == nullptr) return deflate(record, len, out);
  out.resize(ZSTD_COMPRESSBOUND(RECORD_BYTES));
  const std::size_t size = ZSTD_compress2(zstd_, &out[0], out.size(), record, len);
  if (ZSTD_isError(size) || size >= len) {
    out.assign(reinterpret_cast<const char*>(record), len);
    return record_encoding::RAW;
  }
  out.resize(size);
  return record_encoding::ZSTD_DICT;
}

int RecordPacker::deflate(const unsigned char* record, unsigned len, std::string& out) {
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
  const int rc = ::deflate(&z, Z_FINISH);
  const uLong size = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END || size >= len) {
    out.assign(reinterpret_cast<const char*>(record), len);
    return record_encoding::RAW;
  }
  out.resize(size);
  return record_encoding::ZLIB_DICT;
}

// Two streams: zlib-wrapped for the plain blobs of older files, raw for the
// body of a dictionary blob, whose header and trailer are checked here: the
// dictionary's checksum is known once and for all, so it is not computed
// again for every record (that was most of the cost of reading a range).
RecordUnpacker::RecordUnpacker() {
  ready_ = inflateInit(&z_) == Z_OK;
  raw_ready_ = inflateInit2(&raw_, -15) == Z_OK;
  const std::string& dict = record_dictionary();
  dict_id_ = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(dict.data()),
                     static_cast<uInt>(dict.size()));
  if (zstd_dictionaries().d != nullptr) zstd_ = ZSTD_createDCtx();
}

RecordUnpacker::~RecordUnpacker() {
  if (ready_) inflateEnd(&z_);
  if (raw_ready_) inflateEnd(&raw_);
  ZSTD_freeDCtx(zstd_);
}

namespace {
uLong big_endian(const unsigned char* p) {
  return (uLong{p[0]} << 24) | (uLong{p[1]} << 16) | (uLong{p[2]} << 8) | uLong{p[3]};
}
}  // namespace

// Inflates into `out` until the stream ends; false when it is cut short,
// damaged or larger than a record could be.
bool RecordUnpacker::run(z_stream& z, const void* in, std::size_t len, std::string& out) {
  z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  z.avail_in = static_cast<uInt>(len);
  out.resize(2048);  // a record is 1720 bytes: one pass fills it
  std::size_t have = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (have == out.size()) {
      if (out.size() >= MAX_RECORD) break;
      out.resize(out.size() * 2);
    }
    z.next_out = reinterpret_cast<Bytef*>(&out[have]);
    z.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    have = out.size() - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
  }
  out.resize(have);
  return rc == Z_STREAM_END && z.avail_in == 0;
}

bool RecordUnpacker::unpack(int encoding, const void* blob, int len, std::string& out) {
  out.clear();
  const auto* b = static_cast<const unsigned char*>(blob);
  switch (encoding) {
    case record_encoding::RAW:
      if (len > 0) out.assign(reinterpret_cast<const char*>(b), static_cast<std::size_t>(len));
      return true;
    case record_encoding::ZLIB:
      // Plain zlib: a stream that asks for a dictionary is not one of these.
      return ready_ && len > 0 && inflateReset(&z_) == Z_OK &&
             run(z_, blob, static_cast<std::size_t>(len), out);
    case record_encoding::ZLIB_DICT: {
      // zlib's frame: CMF FLG (with FDICT), the dictionary's checksum, the
      // raw stream, the data's checksum.
      if (!raw_ready_ || len < 2 + 4 + 4 + 1 || (b[0] & 0x0f) != Z_DEFLATED || (b[1] & 0x20) == 0 ||
          ((b[0] << 8) | b[1]) % 31 != 0 || big_endian(b + 2) != dict_id_)
        return false;
      const std::string& dict = record_dictionary();
      if (inflateReset(&raw_) != Z_OK ||
          inflateSetDictionary(&raw_, reinterpret_cast<const Bytef*>(dict.data()),
                               static_cast<uInt>(dict.size())) != Z_OK ||
          !run(raw_, b + 6, static_cast<std::size_t>(len) - 10, out))
        return false;
      const uLong sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data()),
                                static_cast<uInt>(out.size()));
      if (sum == big_endian(b + len - 4)) return true;
      out.clear();
      return false;
    }
    case record_encoding::ZSTD_DICT: {
      // One whole frame, no bytes after it, that says it holds exactly one
      // record and carries a checksum (bit 2 of the byte after the magic);
      // it decompresses into a record's room and no further.
      const auto n = static_cast<std::size_t>(len);
      if (zstd_ == nullptr || len < 5 || (b[4] & 0x04) == 0 ||
          ZSTD_getFrameContentSize(b, n) != RECORD_BYTES || ZSTD_findFrameCompressedSize(b, n) != n)
        return false;
      out.resize(RECORD_BYTES);
      const std::size_t got =
          ZSTD_decompress_usingDDict(zstd_, &out[0], out.size(), b, n, zstd_dictionaries().d);
      if (!ZSTD_isError(got) && got == RECORD_BYTES) return true;
      out.clear();
      return false;
    }
    default:
      return false;
  }
}

int deflate_record(const unsigned char* record, unsigned len, std::string& out) {
  RecordPacker p;
  return p.pack(record, len, out);
}

bool inflate_record(int encoding, const void* blob, int len, std::string& out) {
  RecordUnpacker u;
  return u.unpack(encoding, blob, len, out);
}
