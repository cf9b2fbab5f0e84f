/*
 * Drives one device in memory: init hands it a parsed configuration and the recording controller,
 * and answer builds a frame that feed passes to the device's process.
 */
#include "tests/support/device_fixture.h"

#include <json/reader.h>

#include <boost/date_time/posix_time/posix_time.hpp>

DeviceFixture::DeviceFixture()
    : controller(std::make_shared<RecordingController>()), device(new ravo36k_419()) {
  // quiet is declared before device, so it outlives the device that writes to it.
  device->set_diagnostics(quiet);
}

void DeviceFixture::init(const std::string& config_json, unsigned data_id) {
  Json::Value config;
  Json::Reader reader;
  // A failed ASSERT_TRUE returns from init only; the calling test body runs on.
  ASSERT_TRUE(reader.parse(config_json, config)) << config_json;
  device->Init(controller, data_id, config);
}

void DeviceFixture::answer(uint8_t cid1, const std::vector<uint8_t>& info, uint8_t rtn) {
  feed(answer_frame(cid1, info, device->address(), rtn, device->protocol_ver_));
}

void DeviceFixture::feed(const std::string& bytes) {
  std::string copy = bytes;
  device->process(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()));
}

void DeviceFixture::age_last_round(long seconds) {
  device->last_round_time_ =
      boost::posix_time::second_clock::local_time() - boost::posix_time::seconds(seconds);
}
