// A link that goes down without one byte having come back points at the
// wiring, the line speed, the address or another program on the port, not
// at the protocol: the hint says so, and names the other processes that hold
// the port open when the system lets them be seen.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SilentLine {
 public:
  explicit SilentLine(std::string port_path);

  void add_device();
  void received(std::size_t device, std::size_t bytes);
  void link_up(std::size_t device);
  // The hint for a link that went down, without the device's name; empty
  // when bytes came back for the device since the start or the last link up.
  std::string link_down(std::size_t device);

 private:
  struct Device {
    std::size_t bytes = 0;
    bool was_up = false;
  };
  std::string port_path_;
  std::vector<Device> devices_;
};
