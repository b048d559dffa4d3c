// Every simulator made in this test program sits behind the SCSI generic backend: the device
// export tests compiled in here run unchanged through sysfs discovery and SG_IO requests.
#include <gtest/gtest.h>

#include "sg_route.h"

namespace oru::test {
namespace {

class ThroughSgBackend : public ::testing::Environment {
 public:
  void SetUp() override { sim::ScannerSimulator::SetFrontFactory(&SgRoute::Make); }
  void TearDown() override { sim::ScannerSimulator::SetFrontFactory(nullptr); }
};

[[maybe_unused]] const ::testing::Environment* const g_through_sg_backend =
    ::testing::AddGlobalTestEnvironment(new ThroughSgBackend);

}  // namespace
}  // namespace oru::test
