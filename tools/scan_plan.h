// What `ravo36k scan` asks and how it sums up the answers: the address and
// version lists, the time a scan may take, and one row per system found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scan {

// "1-32", "0-255", "1,5,9", "1-4,9"; decimal addresses 0-255, each once, in
// the order given. Nothing for a list that is not one.
std::optional<std::vector<uint8_t>> parse_addresses(const std::string& text);
// "20H,21H", "20,21": hex bytes.
std::optional<std::vector<uint8_t>> parse_versions(const std::string& text);

constexpr uint8_t GET_VERSION = 0x4F;  // CID2 "get protocol version"
constexpr uint8_t GET_ADDRESS = 0x50;  // CID2 "get device address"

// The longest a scan can take: every command sent and waited for in full.
double worst_seconds(std::size_t addresses, std::size_t versions, int baud, int timeout_ms);

// One command sent and what came back.
struct Probe {
  uint8_t address = 0;  // asked
  uint8_t ver = 0;      // sent
  uint8_t cid2 = 0;
  bool answered = false;    // a frame that passed its checks
  bool unreadable = false;  // bytes came back, but no frame that passed
  uint8_t answer_ver = 0, answer_adr = 0, answer_cid1 = 0, rtn = 0;
};

// A system as the scan saw it: one row for each address that answered, and
// for each different answer it gave.
struct System {
  uint8_t address = 0;                          // asked
  uint8_t ver = 0, adr = 0, cid1 = 0, rtn = 0;  // as answered
  std::vector<const Probe*> answers;            // the probes it answered
  bool adr_matches() const { return adr == address; }
};

std::vector<System> systems(const std::vector<Probe>& probes);

}  // namespace scan
