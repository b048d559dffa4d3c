#include "base/byte_order.h"

#include <gtest/gtest.h>

namespace oru {
namespace {

TEST(ByteOrder, BigAndLittleEndianRoundTrip) {
  uint8_t bytes[4] = {};
  StoreBe32(bytes, 0x01020304u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(LoadBe32(bytes), 0x01020304u);
  EXPECT_EQ(LoadLe32(bytes), 0x04030201u);
  StoreLe16(bytes, 0xBEEF);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(LoadLe16(bytes), 0xBEEF);
  StoreBe16(bytes, 0xBEEF);
  EXPECT_EQ(LoadBe16(bytes), 0xBEEF);
}

}  // namespace
}  // namespace oru
