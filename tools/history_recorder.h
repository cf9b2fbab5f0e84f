// `ravo36k poll --history FILE.db`: every record a device saves goes into the
// history store under the device's name; at start the newest record of each
// device is handed back to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/history_store.h"

class HistoryRecorder {
 public:
  // One name per device, in configuration order. Throws ToolError naming
  // the file when it cannot be opened or is not a history database.
  HistoryRecorder(const std::string& path, std::vector<std::string> device_names);

  const std::string& path() const { return path_; }
  // Stores a whole record; anything else is refused with a warning on stderr.
  void save(std::size_t device, unsigned data_id, const unsigned char* record, unsigned len);
  // The newest entry of a device; false when it has none.
  bool newest(std::size_t device, HistoryEntry& out) const;
  uint64_t saved() const { return saved_; }

 private:
  std::string path_;
  std::vector<std::string> names_;
  std::unique_ptr<HistoryStore> store_;
  uint64_t saved_ = 0;
};
