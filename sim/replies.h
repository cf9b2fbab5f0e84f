// What the system answers to one command, before any fault is applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/info.h"
#include "sim/model.h"

namespace sim {

namespace rtn {
constexpr uint8_t ok = 0x00;
constexpr uint8_t ver = 0x01;
constexpr uint8_t chksum = 0x02;
constexpr uint8_t lchksum = 0x03;
constexpr uint8_t cid2_invalid = 0x04;
constexpr uint8_t format = 0x05;
constexpr uint8_t invalid_data = 0x06;
}  // namespace rtn

// The three groups that keep DATAFLAG bits.
enum class Group { ac, rectifiers, dc, none };
using DataFlags = std::array<uint8_t, 3>;  // indexed by Group

struct Request {
  uint8_t ver = 0x20;
  uint8_t cid1 = 0;
  uint8_t cid2 = 0;
  const uint8_t* info = nullptr;
  std::size_t len = 0;
};

struct Reply {
  uint8_t rtn = rtn::ok;
  Info info;
  Group group = Group::none;
  uint8_t clears = 0;    // DATAFLAG bits of `group` that this answer delivers
  bool control = false;  // a control command (4EH, 48H, 45H)
};

Reply reply_to(const Model& model, const DataFlags& flags, const Request& req);

}  // namespace sim
