#include "base/exclusive_or.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace oru {
namespace {

TEST(ExclusiveOr, CombinesEveryByte) {
  struct Case {
    const char* description;
    std::vector<uint8_t> bytes;
    uint8_t check;
  };
  const Case cases[] = {
      {"no bytes", {}, 0x00},
      {"one byte", {0x5A}, 0x5A},
      {"distinct bits", {0x01, 0x02, 0x04, 0x80}, 0x87},
      {"a pair cancels", {0xF6, 0x33, 0xF6}, 0x33},
      {"a command header", {0x00, 0x24, 0x00, 0x00, 0x01}, 0x25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(ExclusiveOr(c.bytes), c.check);
  }
}

}  // namespace
}  // namespace oru
