// How the history store keeps a record blob. New records are compressed
// with zstd against a preset dictionary (a typical record: most of a record
// is zeros and layout that never changes), which takes a record to well
// under a tenth of its size at a small cost; files from before kept zlib
// against the same dictionary, plain zlib or the bytes as they were, and
// read the same.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <string>

namespace record_encoding {
constexpr int RAW = 0;        // the bytes as they are
constexpr int ZLIB = 1;       // a zlib stream without a dictionary (older files)
constexpr int ZLIB_DICT = 2;  // a zlib stream against record_dictionary()
constexpr int ZSTD_DICT = 3;  // a zstd frame against record_dictionary(), checksummed
}  // namespace record_encoding

// The preset dictionary: never changed once records were written with it (a
// new one takes a new encoding number).
const std::string& record_dictionary();

// The size of every record the store keeps; a zstd blob must hold exactly this.
constexpr unsigned RECORD_BYTES = 1720;

// Packs records one after another with one context each for zstd and zlib.
class RecordPacker {
 public:
  RecordPacker();
  ~RecordPacker();
  RecordPacker(const RecordPacker&) = delete;
  RecordPacker& operator=(const RecordPacker&) = delete;
  // The blob for a record and its encoding: ZSTD_DICT for a record of
  // RECORD_BYTES, ZLIB_DICT for any other length, RAW when packing does not
  // make it smaller.
  int pack(const unsigned char* record, unsigned len, std::string& out);
  // The zlib form alone (ZLIB_DICT or RAW), as files before zstd were written.
  int deflate(const unsigned char* record, unsigned len, std::string& out);

 private:
  z_stream z_{};
  bool ready_ = false;
  ZSTD_CCtx* zstd_ = nullptr;
};

class RecordUnpacker {
 public:
  RecordUnpacker();
  ~RecordUnpacker();
  RecordUnpacker(const RecordUnpacker&) = delete;
  RecordUnpacker& operator=(const RecordUnpacker&) = delete;
  // Inflates a stored blob into `out`; false (and `out` empty) when it is not
  // a whole stream of that encoding (cut short, damaged, a foreign
  // dictionary, inflating past 1 MB, or a zstd frame of other than exactly
  // RECORD_BYTES).
  bool unpack(int encoding, const void* blob, int len, std::string& out);

 private:
  bool run(z_stream& z, const void* in, std::size_t len, std::string& out);
  z_stream z_{};    // zlib-wrapped streams
  z_stream raw_{};  // the raw body of a dictionary blob
  bool ready_ = false;
  bool raw_ready_ = false;
  uLong dict_id_ = 0;
  ZSTD_DCtx* zstd_ = nullptr;
};

// One-off forms of the above.
int deflate_record(const unsigned char* record, unsigned len, std::string& out);
bool inflate_record(int encoding, const void* blob, int len, std::string& out);
