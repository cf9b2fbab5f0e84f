/*
 * Stores the whole records that devices save under the name found by device index, and reads back
 * a device's newest entry. Each HistoryError is rethrown as a ToolError with a "history " prefix,
 * while an index without a name makes at() throw std::out_of_range.
 */
#include "tools/history_recorder.h"

#include <ctime>
#include <iostream>

#include "protocol/record.h"
#include "tools/tool_error.h"

namespace {

std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

HistoryRecorder::HistoryRecorder(const std::string& path, std::vector<std::string> device_names)
    : path_(path), names_(std::move(device_names)) {
  try {
    store_ = std::make_unique<HistoryStore>(path);
  } catch (const HistoryError& e) {
    throw ToolError(std::string("history ") + e.what());
  }
}

void HistoryRecorder::save(std::size_t device, unsigned data_id, const unsigned char* record,
                           unsigned len) {
  // A wrong length is reported and dropped without an exception, so the caller carries on and
  // saved_ stays as it was.
  if (len != RECORD_SIZE) {
    std::cerr << "ravo36k poll: history " << path_ << ": " << names_.at(device) << " saved " << len
              << " bytes, not a " << RECORD_SIZE << "-byte record; not stored" << std::endl;
    return;
  }
  try {
    store_->save(names_.at(device), data_id, local_time_now(), record, len);
  } catch (const HistoryError& e) {
    throw ToolError(std::string("history ") + e.what());
  }
  // Reached only when the store took the record, since a failure throws above.
  ++saved_;
}

bool HistoryRecorder::newest(std::size_t device, HistoryEntry& out) const {
  try {
    return store_->newest(names_.at(device), out);
  } catch (const HistoryError& e) {
    throw ToolError(std::string("history ") + e.what());
  }
}
