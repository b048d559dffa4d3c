#include "base/cpu_dispatch.h"

#include <gtest/gtest.h>

namespace oru {
namespace {

TEST(CpuDispatchTest, SettingCapsTheInstructionSet) {
  struct Case {
    const char* setting;
    Isa cap;
  };
  const Case cases[] = {
      {nullptr, Isa::kAvx2}, {"portable", Isa::kPortable},
      {"sse2", Isa::kSse2},  {"avx2", Isa::kAvx2},
      {"", Isa::kAvx2},      {"SSE2", Isa::kAvx2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsaCap(c.setting), c.cap) << (c.setting ? c.setting : "(unset)");
  }
}

TEST(CpuDispatchTest, ActiveNeverExceedsTheProcessor) {
  EXPECT_LE(static_cast<int>(ActiveIsa()), static_cast<int>(DetectedIsa()));
  EXPECT_EQ(ActiveIsa(), ActiveIsa());
}

}  // namespace
}  // namespace oru
