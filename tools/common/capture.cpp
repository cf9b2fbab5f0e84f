/*
 * Turns line traffic into JSON text lines and reads such lines back. CaptureWriter's sent() and
 * received() both end in write(), which stamps an entry, has capture_line() format it and pushes
 * it to the file; parse_capture_line() goes the other way. Received bytes gather in pending_ until
 * a 0x0D, a send, bytes from another device or a flush moves them out. Once close() has run,
 * further writes are silently dropped.
 */
#include "tools/common/capture.h"

#include <json/reader.h>
#include <json/value.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "site/json_out.h"
#include "site/tool_error.h"

std::string bytes_to_utf8(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Codes 0x80 to 0xFF take two bytes, the top two bits in the first and the low six in the
      // second: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | b >> 6));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

namespace {

// The reverse; false for a character above U+00FF.
bool utf8_to_bytes(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[++i]);
      // Joins the two halves again: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9.
      out.push_back(static_cast<char>((c & 0x03) << 6 | (d & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

std::string local_time_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  char buf[40];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  // strftime returned the 19 characters it wrote, so the milliseconds start on its terminator;
  // %03ld keeps 7 ms as .007.
  std::snprintf(buf + n, sizeof buf - n, ".%03ld", ts.tv_nsec / 1000000);
  return buf;
}

}  // namespace

std::string capture_line(const CaptureEntry& e) {
  Json::Value j(Json::objectValue);
  j["time"] = e.time;
  j["ms"] = static_cast<Json::UInt64>(e.ms);
  j["dir"] = e.sent ? "tx" : "rx";
  j["device"] = e.device;
  j["frame"] = bytes_to_utf8(e.bytes);
  return one_line_json(j);
}

bool parse_capture_line(const std::string& line, CaptureEntry& out, std::string& why) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value j;
  std::string errs;
  bool parsed = false;
  try {
    parsed = reader->parse(line.data(), line.data() + line.size(), &j, &errs);
  } catch (const Json::Exception&) {  // thrown for nesting beyond the reader's limit
    why = "nested too deeply";
    return false;
  }
  if (!parsed || !j.isObject()) {
    why = "not a JSON object";
    return false;
  }
  const Json::Value& dir = j["dir"];
  const Json::Value& frame = j["frame"];
  if (!frame.isString()) {
    why = "no \"frame\" text";
    return false;
  }
  if (!dir.isString() || (dir.asString() != "tx" && dir.asString() != "rx")) {
    why = "\"dir\" is not \"tx\" or \"rx\"";
    return false;
  }
  // A failure here can leave out.bytes partly filled, so `out` is meaningful only after a true
  // return.
  if (!utf8_to_bytes(frame.asString(), out.bytes)) {
    why = "\"frame\" holds a character above U+00FF";
    return false;
  }
  out.sent = dir.asString() == "tx";
  // A missing or mistyped time, ms or device, such as a negative ms, becomes empty or 0 and the
  // line still counts.
  out.time = j["time"].isString() ? j["time"].asString() : "";
  out.ms = j["ms"].isUInt64() ? j["ms"].asUInt64() : 0;
  out.device = j["device"].isUInt() ? j["device"].asUInt() : 0;
  return true;
}

CaptureWriter::CaptureWriter(const std::string& path)
    : path_(path), start_(std::chrono::steady_clock::now()) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) throw ToolError("capture " + path + ": cannot be written: " + std::strerror(errno));
}

CaptureWriter::~CaptureWriter() {
  if (!file_) return;
  try {
    flush();
  } catch (const ToolError&) {
    // Only reached when the run already ends with an error; that error is the one reported.
  }
  std::fclose(file_);
}

void CaptureWriter::close() {
  if (!file_) return;
  flush();
  std::FILE* f = file_;
  // Cleared before fclose, so the destructor does not close the file a second time when this
  // throws.
  file_ = nullptr;
  if (std::fclose(f) != 0)
    throw ToolError("capture " + path_ + ": cannot be written: " + std::strerror(errno));
}

void CaptureWriter::write(bool sent, unsigned device, const std::string& bytes) {
  if (!file_) return;
  CaptureEntry e;
  e.time = local_time_ms();
  // The steady clock keeps ms from jumping when the wall clock behind `time` is set.
  e.ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start_)
                                   .count());
  e.sent = sent;
  e.device = device;
  e.bytes = bytes;
  const std::string line = capture_line(e) + "\n";
  // Each entry reaches the file whole, so a run that ends abruptly loses at most the last.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
    throw ToolError("capture " + path_ + ": cannot be written: " + std::strerror(errno));
}

void CaptureWriter::sent(unsigned device, const unsigned char* bytes, std::size_t n) {
  // Bytes that came in before this send get their entry first.
  flush();
  write(true, device, std::string(reinterpret_cast<const char*>(bytes), n));
}

// Reads need not match frames: "~20" and then "01\r~" give one entry "~2001\r", while the last "~"
// waits in pending_. A change of device flushes first, so no entry mixes two devices.
void CaptureWriter::received(unsigned device, const unsigned char* bytes, std::size_t n) {
  if (!pending_.empty() && device != pending_device_) flush();
  pending_device_ = device;
  for (std::size_t i = 0; i < n; ++i) {
    pending_.push_back(static_cast<char>(bytes[i]));
    if (bytes[i] == 0x0D) flush();
  }
}

void CaptureWriter::flush() {
  if (pending_.empty()) return;
  std::string bytes;
  // Empties pending_ before write() can throw, so the destructor's flush does not try the same
  // bytes again.
  bytes.swap(pending_);
  write(false, pending_device_, bytes);
}
