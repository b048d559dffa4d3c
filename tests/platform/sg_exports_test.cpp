// The device exports over the SCSI generic backend in front of the simulator: the requests as
// SG_IO headers, and the nodes discovery skips.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "platform/standin/drive_backend.h"
#include "sg_route.h"

namespace oru::test {
namespace {

class SgExports : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint32_t index = 0; index < 5; ++index) OruCloseDevice(index);
    EXPECT_EQ(simulator_.AllProtocolErrors(), std::vector<std::string>());
  }

  uint16_t Discover() {
    std::array<char, 640> names{};
    return OruFindDevice(names.data());
  }

  sim::ScannerSimulator simulator_;
  SgRoute& route_ = SgRoute::Of(simulator_);
};

TEST_F(SgExports, TheRouteIsInstalled) { EXPECT_EQ(platform::InstalledDriveBackend(), &route_); }

TEST_F(SgExports, RequestsAreSgIoHeaders) {
  simulator_.AttachFixedDisk('C');
  simulator_.AttachScanner('E').card_number = 0x01020304;
  ASSERT_EQ(Discover(), 1);
  ASSERT_EQ(OruOpenDevice(0, 0), 0);
  const std::size_t before = route_.requests().size();
  uint32_t card = 0;
  OruGetCard(0, &card);
  EXPECT_EQ(card, 0x01020304u);

  struct Expected {
    int direction;
    std::vector<uint8_t> cdb;
    unsigned int length;
  };
  const std::vector<Expected> expected = {
      {SG_DXFER_TO_DEV, {0x86, 0, 0, 0, 0, 8, 0, 2, 0, 0}, 8},
      {SG_DXFER_FROM_DEV, {0x85, 0, 0, 0, 0, 15, 0, 2, 0, 0}, 15},
  };
  ASSERT_EQ(route_.requests().size(), before + expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const IssuedRequest& request = route_.requests()[before + i];
    EXPECT_EQ(request.interface_id, 'S');
    EXPECT_EQ(request.direction, expected[i].direction) << i;
    EXPECT_EQ(request.cdb, expected[i].cdb) << i;
    EXPECT_EQ(request.length, expected[i].length) << i;
    EXPECT_EQ(request.time_out_ms, 2'000'000u) << i;
  }
  // Discovery and opening: Identify, the probe's identity read, then Identify and OpenLink.
  std::vector<uint8_t> opcodes;
  for (std::size_t i = 0; i < before; ++i) opcodes.push_back(route_.requests()[i].cdb[0]);
  EXPECT_EQ(opcodes, (std::vector<uint8_t>{0x87, 0x86, 0x85, 0x88}));
}

TEST_F(SgExports, AGoodStatusWithNothingSentFailsTheRead) {
  sim::SimulatedScanner& scanner = simulator_.AttachScanner('E');
  scanner.identity.assign(256, 0x5C);
  scanner.card_number = 7;
  ASSERT_EQ(Discover(), 1);
  ASSERT_EQ(OruOpenDevice(0, 0), 0);
  std::vector<uint8_t> identity(256);
  ASSERT_EQ(OruGetID(0, identity.data()), 0);
  uint32_t card = 0;
  OruGetCard(0, &card);
  ASSERT_EQ(card, 7u);

  scanner.faults.short_transfer = 0;
  std::vector<uint8_t> untouched(256, 0x77);
  identity = untouched;
  EXPECT_EQ(OruGetID(0, identity.data()), -1);
  EXPECT_EQ(identity, untouched);
  ASSERT_FALSE(route_.requests().empty());
  const IssuedRequest& read = route_.requests().back();
  EXPECT_EQ(read.cdb[0], 0x85);
  EXPECT_EQ(read.status, 0) << "the device answered GOOD";
  EXPECT_EQ(read.resid, 267) << "and sent nothing";
  card = 0x99;
  OruGetCard(0, &card);
  EXPECT_EQ(card, 0x99u);
}

TEST_F(SgExports, NodesThatCannotBeOpenedOrHaveGoneAreSkipped) {
  simulator_.AttachScanner('C').card_number = 1;
  simulator_.AttachScanner('D').card_number = 2;
  simulator_.AttachScanner('E').card_number = 3;
  simulator_.AttachScanner('F').card_number = 4;
  simulator_.AttachScanner('G').card_number = 5;
  route_.DenyAccess('C');
  route_.RemoveNode('D');
  route_.VanishFromSysfs('E');
  simulator_.Scanner('F')->faults.unplugged = true;
  ASSERT_EQ(Discover(), 1);
  ASSERT_EQ(OruOpenDevice(0, 0), 0);
  uint32_t card = 0;
  OruGetCard(0, &card);
  EXPECT_EQ(card, 5u);
  // C, D and F were tried and refused; E was never listed.
  EXPECT_EQ(route_.open_flags().size(), 5u);
  EXPECT_TRUE(simulator_.Scanner('C')->requests.empty());
  EXPECT_TRUE(simulator_.Scanner('E')->requests.empty());
}

}  // namespace
}  // namespace oru::test
