/*
 * Flushes each stream before judging it, std::cout ahead of the C stdout, since text may still
 * wait in either buffer.
 */
#include "site/output_check.h"

#include <cerrno>
#include <cstring>
#include <iostream>

std::string write_failure(const std::string& name, int err) {
  return name + ": cannot be written" + (err ? std::string(": ") + std::strerror(err) : "");
}

std::string stdout_failure(const std::string& name) {
  errno = 0;
  std::cout.flush();
  int err = errno;
  bool failed = std::cout.bad();
  if (std::fflush(stdout) != 0) {
    failed = true;
    err = errno;
  }
  // The error flag also keeps a write that failed earlier, when the flush has nothing left to do.
  if (std::ferror(stdout)) failed = true;
  return failed ? write_failure(name, err) : "";
}

bool write_all(std::FILE* f, const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) return false;
  return std::fflush(f) == 0;
}
