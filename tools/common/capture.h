// The capture file of `ravo36k poll --capture`: one JSON object per line for
// every frame sent and received, with time and direction,
//   {"time": "2026-12-18 10:01:08.123", "ms": 5123, "dir": "tx", "device": 1,
//    "frame": "~20014041E00201FD3C\r"}
// "ms" counts from the start of the capture; "dir" is "tx" (sent by the
// tool) or "rx" (received); "frame" holds the bytes as they were on the line,
// each byte as the character of the same code (noise before SOI included).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

struct CaptureEntry {
  std::string time;
  uint64_t ms = 0;
  bool sent = false;
  unsigned device = 0;  // 1, 2, ... in configuration order
  std::string bytes;
};

std::string capture_line(const CaptureEntry& e);
// Each byte as the character of the same code, in UTF-8 (what "frame" holds).
std::string bytes_to_utf8(const std::string& bytes);
// False, with the reason, when the line is not a capture entry.
bool parse_capture_line(const std::string& line, CaptureEntry& out, std::string& why);

// Writes the capture as the bytes go by: what is sent as one entry per
// write, what is received split after each EOI (bytes without one wait for
// the next EOI or the next write).
class CaptureWriter {
 public:
  // Throws ToolError naming the file.
  explicit CaptureWriter(const std::string& path);
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  void sent(unsigned device, const unsigned char* bytes, std::size_t n);
  void received(unsigned device, const unsigned char* bytes, std::size_t n);
  // Writes out received bytes still waiting for their EOI.
  void flush();
  // Flushes and closes the file; throws ToolError if anything was lost.
  void close();

 private:
  void write(bool sent, unsigned device, const std::string& bytes);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  std::string pending_;
  unsigned pending_device_ = 0;
};
