/*
 * Checks ByteReader, which hands out bytes from the front and stays failed after the first read
 * that does not fit, leaving position and output untouched.
 */
#include "protocol/byte_reader.h"

#include <gtest/gtest.h>

#include <utility>

#include "protocol/f32_field.h"
#include "tests/protocol/decoder_test_util.h"

namespace {

TEST(ByteReader, ReadsInOrderAndFailsForGoodAtTheFirstReadThatDoesNotFit) {
  decoder_test::ExactBuffer buffer(hex_bytes("01 0000803F 02"));
  ByteReader r(buffer.data.get(), buffer.len);
  uint8_t count = 0;
  ASSERT_TRUE(r.u8(count));
  EXPECT_EQ(count, 1);
  const unsigned char* f = r.f32();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(decoder_test::bits(protocol::f32_value(f)), 0x3F800000u);
  EXPECT_EQ(r.position(), 5);

  EXPECT_EQ(r.bytes(2), nullptr);  // one byte left
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.position(), 5);
  EXPECT_FALSE(r.u8(count));  // the byte that is there is not handed out either
  EXPECT_EQ(count, 1);
  // Even an empty skip is refused once the reader has failed, while a new reader over nothing
  // accepts it.
  EXPECT_FALSE(r.skip(0));
}

TEST(ByteReader, NothingGivenHoldsNoBytes) {
  const unsigned char byte = 7;
  // A null pointer with a length and a negative length both count as empty.
  for (const auto& in : {std::make_pair(static_cast<const unsigned char*>(nullptr), 4),
                         std::make_pair(&byte, 0), std::make_pair(&byte, -3)}) {
    ByteReader r(in.first, in.second);
    EXPECT_TRUE(r.skip(0));
    uint8_t out = 0;
    EXPECT_FALSE(r.u8(out));
    EXPECT_EQ(out, 0);
  }
}

}  // namespace
