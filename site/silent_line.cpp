/*
 * Counts the bytes that come back for each device and, when a link drops with the count still at
 * zero, builds a hint from the port path and the port's other holders. A device is known by its
 * index, in the order of the add_device() calls.
 */
#include "site/silent_line.h"

#include "host/port_holders.h"

SilentLine::SilentLine(std::string port_path) : port_path_(std::move(port_path)) {}

void SilentLine::add_device() { devices_.emplace_back(); }

void SilentLine::received(std::size_t device, std::size_t bytes) {
  // An index without a device is ignored here, whereas link_up() and link_down() throw through
  // at().
  if (device < devices_.size()) devices_[device].bytes += bytes;
}

void SilentLine::link_up(std::size_t device) {
  Device& d = devices_.at(device);
  d.bytes = 0;
  d.was_up = true;
}

std::string SilentLine::link_down(std::size_t device) {
  const Device& d = devices_.at(device);
  if (d.bytes > 0) return "";
  std::string hint = "nothing at all came back on " + port_path_ +
                     (d.was_up ? " since the link came up" : " since the start") +
                     ": check the cable, the address and the line speed";
  const std::string others = holders_text(port_holders(port_path_));
  if (!others.empty())
    hint += "; " + port_path_ + " is also open in " + others + ", which may be taking the answers";
  return hint;
}
