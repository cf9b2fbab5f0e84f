// A device under poll: answers every command it sends with an answer the
// decoders accept, runs whole cycles, and records the order of the calls a
// completion makes.
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"

// Records what process_payload returned and when Reset and the alarm checks ran.
class ProbeDevice : public ravo36k_419 {
 public:
  int process_payload() override {
    results.push_back(ravo36k_419::process_payload());
    return results.back();
  }
  void Reset() override {
    if (calls) calls->push_back("Reset");
  }
  void RunCheckThreshold() override {
    if (calls) calls->push_back("RunCheckThreshold");
    ravo36k_419::RunCheckThreshold();
  }
  std::vector<int> results;
  std::vector<std::string>* calls = nullptr;
};

inline std::vector<uint8_t> f32(float v) {
  std::vector<uint8_t> out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One DC screen's analog part: voltage, current, empty M, N and P lists.
inline std::vector<uint8_t> dc_screen(float voltage, float current) {
  return cat({f32(voltage), f32(current), {0, 0, 0}});
}

inline ravo36k_419_Data_t as_record(const std::string& bytes) {
  ravo36k_419_Data_t r;
  std::memcpy(static_cast<void*>(&r), bytes.data(), sizeof r);
  return r;
}

class PollFixture : public DeviceFixture {
 protected:
  PollFixture() { fresh(); }

  // A new device, initialised with the default configuration.
  void fresh() {
    probe = new ProbeDevice;
    device.reset(probe);
    controller = std::make_shared<RecordingController>();
    probe->calls = &controller->calls;
    init();
  }

  // INFO of a valid answer to `cmd` ("40/41", ...), DATAFLAG first.
  std::vector<uint8_t> info_for(const std::string& cmd, uint8_t flag) const {
    const std::vector<uint8_t> ac_input = cat({f32(220), f32(220), f32(220), f32(50), {0}});
    const std::vector<uint8_t> ac_alarms = {0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    if (cmd == "40/41") return cat({{flag, 2}, ac_input, ac_input, f32(1), f32(1), f32(1)});
    if (cmd == "40/43") return {flag, 0, 3, 1, 0, 1};
    if (cmd == "40/44") return cat({{flag, 2}, ac_alarms, ac_alarms, {0, 0, 0}});
    if (cmd == "41/41") return cat({{flag}, f32(53.5f), {2}, f32(12.5f), {0}, f32(11.5f), {0}});
    if (cmd == "41/43") return {flag, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    if (cmd == "41/44") return {flag, 2, 0, 4, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    if (cmd == "42/41") {
      if (!dc_count_byte) return cat({{flag}, dc_screen(dc_voltage, 10.0f)});
      return cat({{flag, 2}, dc_screen(dc_voltage, 10.0f), dc_screen(48.0f, 5.0f)});
    }
    if (cmd == "42/44")
      return dc_count_byte ? std::vector<uint8_t>{flag, 2, 5, 0, 0, 7, 0, 0}
                           : std::vector<uint8_t>{flag, 5, 0, 0};
    ADD_FAILURE() << "no answer for " << cmd;
    return {};
  }

  std::string last_command() const {
    const auto cmds = controller->commands();
    return cmds.empty() ? std::string() : cmds.back();
  }

  void reply(uint8_t flag = 0) {
    const std::string cmd = last_command();
    answer(static_cast<uint8_t>(std::stoul(cmd.substr(0, 2), nullptr, 16)), info_for(cmd, flag));
  }

  // Starts a cycle (past the start guard) and answers every command with the
  // DATAFLAG given for it (0 otherwise) until nothing more is sent. Returns
  // the commands of this cycle.
  std::vector<std::string> run_cycle(const std::map<std::string, uint8_t>& flags = {}) {
    if (device->data_valid_) age_last_round(10);
    const std::size_t before = controller->sent.size();
    EXPECT_TRUE(device->RefreshStatus());
    std::size_t answered = before;
    while (controller->sent.size() > answered && answered < before + 20) {
      answered = controller->sent.size();
      const auto it = flags.find(last_command());
      reply(it == flags.end() ? 0 : it->second);
    }
    const auto all = controller->commands();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }

  ravo36k_419_Data_t last_published() const {
    if (controller->published.empty()) {
      ADD_FAILURE() << "nothing published";
      return {};
    }
    return as_record(controller->published.back().bytes);
  }

  ProbeDevice* probe = nullptr;
  bool dc_count_byte = false;
  float dc_voltage = 53.5f;
};
