// The SCSI generic backend allocates nothing: discovery over a sysfs tree, opening, commands and
// closing through the exports, with node calls that answer as a scanner from fixed bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "api/OruScanner.h"
#include "fake_sysfs.h"
#include "platform/linux/sg_backend.h"
#include "support/allocation_counter.h"

namespace oru::platform {
namespace {

// A scanner in a few fixed bytes: status requests succeed, every read returns an identity reply
// header (which the discovery probe accepts) and otherwise zeros.
class FixedScanner : public SgSystemCalls {
 public:
  int Open(const char*, int) override { return 7; }
  int SgIo(int, sg_io_hdr_t* header) override {
    auto* data = static_cast<uint8_t*>(header->dxferp);
    const uint8_t opcode = header->cmdp[0];
    if (opcode == 0x85) {
      std::memset(data, 0, header->dxfer_len);
      if (header->dxfer_len > 4) {
        data[2] = 0x5A;
        data[3] = 0x01;
      }
    } else if (opcode != 0x86) {
      data[0] = 0xAA;
      data[1] = opcode == 0x87 ? 0x55 : 0x01;
    }
    ++requests;
    return 0;
  }
  int Close(int) override { return 0; }

  int requests = 0;
};

TEST(SgNoHeap, DiscoveryCommandsAndClosing) {
  test::FakeSysfs sysfs;
  sysfs.AddFixedDisk(0);
  sysfs.AddRemovableDisk(1);
  FixedScanner scanner;
  SgBackend backend(sysfs.sysfs_root().c_str(), sysfs.device_root().c_str(), &scanner);
  DriveBackend* previous = InstallDriveBackend(&backend);
  std::array<char, 640> names{};
  std::array<uint8_t, 256> identity{};
  uint32_t card = 0;

  uint16_t found = 0;
  int32_t opened = -1;
  int32_t closed = -1;
  EXPECT_EQ(test::AllocationsDuring([&] {
              found = OruFindDevice(names.data());
              opened = OruOpenDevice(0, 0);
              OruGetID(0, identity.data());
              OruOpenLED(0);
              OruGetCard(0, &card);
              closed = OruCloseDevice(0);
            }),
            0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(closed, 0);
  EXPECT_GT(scanner.requests, 10);
  InstallDriveBackend(previous);
}

}  // namespace
}  // namespace oru::platform
