#include "tests/support/device_fixture.h"

#include <json/reader.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

DeviceFixture::DeviceFixture()
    : controller(std::make_shared<RecordingController>()), device(new ravo36k_419()) {}

void DeviceFixture::init(const std::string& config_json, unsigned data_id) {
  Json::Value config;
  Json::Reader reader;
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

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  std::cout.flush();
  char path[] = "/tmp/ravo_stdout_XXXXXX";
  file_fd_ = mkstemp(path);
  unlink(path);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(file_fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() { text(); }

std::string StdoutCapture::text() {
  if (done_) return text_;
  done_ = true;
  std::fflush(stdout);
  std::cout.flush();
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  lseek(file_fd_, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(file_fd_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
  close(file_fd_);
  return text_;
}

std::vector<std::string> StdoutCapture::lines() {
  std::vector<std::string> out;
  std::istringstream in(text());
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}
