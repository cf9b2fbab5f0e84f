/*
 * Follows a device from its provider to its deletion. get_providers() yields a provider, create()
 * yields devices that the caller owns, and two of each are compared to show that they are distinct
 * objects with separate data. Further tests pin the state of a new device and drive LoadFromCache,
 * which either refuses an image and leaves the checked state alone, or takes it, stamps it with a
 * time, publishes it and saves it. The last test repeats create and delete many times.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "device/ravo36k_419.h"
#include "plugin/ravo36k_419_provider.h"
#include "tests/support/device_fixture.h"

namespace {

TEST(Provider, GetProvidersHandsOutOneFreshProvider) {
  const auto first = get_providers();
  const auto second = get_providers();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_NE(first[0], nullptr);
  EXPECT_NE(dynamic_cast<ravo36k_419Provider*>(first[0].get()), nullptr);
  EXPECT_NE(first[0].get(), second[0].get());
}

TEST(Provider, CreatesIndependentDevices) {
  const auto providers = get_providers();
  auto* provider = dynamic_cast<QMTSPDeviceProvider*>(providers[0].get());
  ASSERT_NE(provider, nullptr);
  std::unique_ptr<QMTSPDevice> a(provider->create());
  std::unique_ptr<QMTSPDevice> b(provider->create());
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->DeviceType(), "ravo36k_419");
  auto* da = dynamic_cast<ravo36k_419*>(a.get());
  auto* db = dynamic_cast<ravo36k_419*>(b.get());
  ASSERT_TRUE(da && db);
  // Writes to one device and reads the other: two different addresses alone would not rule out a
  // shared record.
  da->data_.dc.voltage = 53.5f;
  da->has_dc_ = true;
  EXPECT_EQ(+db->data_.dc.voltage, 0.0f);  // + copies: no reference to a packed member
  EXPECT_FALSE(db->has_dc_);
}

TEST(Device, NewObjectHasItsDefaults) {
  ravo36k_419 d;
  EXPECT_EQ(d.DeviceType(), "ravo36k_419");
  EXPECT_EQ(d.b_mode_, 1);
  EXPECT_EQ(d.no_dc_number_, -1);
  EXPECT_EQ(d.baud_rate_, 9600);
  EXPECT_EQ(d.protocol_ver_, 32);
  EXPECT_EQ(d.sp_option_, 1);
  EXPECT_EQ(d.ctrl_result_, -1);
  EXPECT_EQ(d.cmd_group_, 1);
  EXPECT_EQ(d.rect_dataflag_, 0);
  EXPECT_TRUE(d.has_ac_ && d.has_a_ && d.has_b_ && d.has_c_);
  EXPECT_FALSE(d.has_dc_);
  EXPECT_EQ(d.dc_i_adjust_, 1);
  EXPECT_FALSE(d.data_valid_);
  EXPECT_EQ(&d.diagnostics(), &std::cout);  // the host reads the driver's lines there
  const std::string zeros(sizeof d.data_, '\0');
  // Compares the record byte by byte, so a field added with a non-zero default fails here too.
  EXPECT_EQ(std::memcmp(&d.data_, zeros.data(), zeros.size()), 0);
}

class CacheTest : public DeviceFixture {
 protected:
  void SetUp() override { init(); }
};

TEST_F(CacheTest, RefusesAnyOtherSizeAndChangesNothing) {
  for (int len : {0, 1719, 1721, -1}) {
    // One byte longer than a full image, so that even the length 1721 is backed by real bytes.
    const std::string img(1721, '\x5A');
    EXPECT_EQ(device->LoadFromCache(reinterpret_cast<const unsigned char*>(img.data()), len), 0)
        << len;
  }
  EXPECT_EQ(device->LoadFromCache(nullptr, 1720), 0);
  EXPECT_EQ(device->LoadFromCache(std::string(1719, 'x')), 0);
  EXPECT_FALSE(device->data_valid_);
  EXPECT_TRUE(controller->published.empty());
  EXPECT_EQ(device->data_.rc_count, 0);
}

TEST_F(CacheTest, TakesAnExactImageAndCompletesACycleWithIt) {
  std::string img(RECORD_SIZE, '\0');
  // Gives neighbouring bytes different values (3, 10, 17 and so on) and repeats after 256 bytes,
  // so a copy shifted by a few bytes shows up.
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<char>(i * 7 + 3);
  DiagnosticCapture out(*device);
  EXPECT_EQ(device->LoadFromCache(img), 1);
  out.text();
  EXPECT_TRUE(device->data_valid_);
  ASSERT_EQ(controller->published.size(), 1u);
  const auto& pub = controller->published[0];
  EXPECT_EQ(pub.data_id, 5535);
  EXPECT_FALSE(pub.flag);
  ASSERT_EQ(pub.bytes.size(), RECORD_SIZE);
  const std::size_t stamp = offsetof(ravo36k_419_Data_t, update_time);
  // The seven bytes of update_time are left out because loading replaces them with the time in
  // last_round_time_; the rest must match the image.
  for (std::size_t i = 0; i < RECORD_SIZE; ++i)
    if (i < stamp || i >= stamp + 7) {
      ASSERT_EQ(pub.bytes[i], img[i]) << "byte " << i;
    }
  EXPECT_EQ(
      pub.bytes.substr(stamp, 7),
      std::string(reinterpret_cast<const char*>(get_ttime(device->last_round_time_).data()), 7));
  ASSERT_EQ(controller->saved.size(), 1u);
  EXPECT_EQ(controller->saved[0], pub.bytes);
}

}  // namespace

namespace {

// Under LeakSanitizer a device or provider that leaks fails the run.
TEST(Lifetime, ManyCreateDeletePairsThroughABasePointer) {
  const auto providers = get_providers();
  const auto* provider = dynamic_cast<const QMTSPDeviceProvider*>(providers[0].get());
  ASSERT_NE(provider, nullptr);
  for (int i = 0; i < 100000; ++i) {
    VDeviceInterface* device = provider->create();
    // Deleting through the base pointer needs a virtual destructor in VDeviceInterface; without
    // one the behaviour is undefined.
    delete device;
  }
}

}  // namespace
