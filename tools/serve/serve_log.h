// The lines of `ravo36k serve`, made for a system journal. Under systemd
// (JOURNAL_STREAM names the stream on stderr) every line starts with its
// syslog priority, "<4>link down"; on a terminal the same lines come bare.
// Per-cycle detail is written only when asked for (--verbose).
#pragma once

#include <string>

enum class LogPriority {
  error = 3,    // the run cannot go on, a write failed
  warning = 4,  // link down, port lost, alarm start
  notice = 5,   // link up, port back, alarm end
  info = 6,     // start and stop
  debug = 7,    // per cycle, with --verbose only
};

class ServeLog {
 public:
  // `fd` is where the lines go (stderr); the journal is recognised by the
  // device and inode JOURNAL_STREAM gives for it.
  explicit ServeLog(bool verbose, int fd = 2);

  void write(LogPriority priority, const std::string& text);
  bool verbose() const { return verbose_; }
  bool to_journal() const { return journal_; }

 private:
  bool verbose_;
  int fd_;
  bool journal_;
};

// True when `journal_stream` ("device:inode", as systemd sets it) names the
// stream open on `fd`.
bool names_stream(const char* journal_stream, int fd);
