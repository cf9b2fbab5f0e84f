// How the history store keeps a record blob. New records are deflated
// against a preset dictionary (a typical record: most of a record is zeros
// and layout that never changes), which takes a record to well under a
// tenth of its size at a small cost; files from before kept plain zlib or
// the bytes as they were, and read the same.
#pragma once

#include <zlib.h>

#include <string>

namespace record_encoding {
constexpr int RAW = 0;        // the bytes as they are
constexpr int ZLIB = 1;       // a zlib stream without a dictionary (older files)
constexpr int ZLIB_DICT = 2;  // a zlib stream against record_dictionary()
}  // namespace record_encoding

// The preset dictionary: never changed once records were written with it (a
// new one takes a new encoding number).
const std::string& record_dictionary();

// Deflates records one after another with one stream, reset between them.
class RecordPacker {
 public:
  RecordPacker();
  ~RecordPacker();
  RecordPacker(const RecordPacker&) = delete;
  RecordPacker& operator=(const RecordPacker&) = delete;
  // The blob for a record and its encoding (RAW when deflating does not make it smaller).
  int pack(const unsigned char* record, unsigned len, std::string& out);

 private:
  z_stream z_{};
  bool ready_ = false;
};

class RecordUnpacker {
 public:
  RecordUnpacker();
  ~RecordUnpacker();
  RecordUnpacker(const RecordUnpacker&) = delete;
  RecordUnpacker& operator=(const RecordUnpacker&) = delete;
  // Inflates a stored blob into `out`; false when it is not a whole stream
  // of that encoding (cut short, damaged, a foreign dictionary, or inflating
  // past 1 MB).
  bool unpack(int encoding, const void* blob, int len, std::string& out);

 private:
  bool run(z_stream& z, const void* in, std::size_t len, std::string& out);
  z_stream z_{};    // zlib-wrapped streams
  z_stream raw_{};  // the raw body of a dictionary blob
  bool ready_ = false;
  bool raw_ready_ = false;
  uLong dict_id_ = 0;
};

// One-off forms of the above.
int deflate_record(const unsigned char* record, unsigned len, std::string& out);
bool inflate_record(int encoding, const void* blob, int len, std::string& out);
