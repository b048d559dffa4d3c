// The extras of the shared library that choose between the simulator and the system's devices.
// Linked to libOruScanner.so as an application or a language binding uses it; the system's
// devices are never scanned here.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "api/oru_extras.h"

namespace {

uint16_t Discover(std::array<char, 640>& names) {
  names.fill('#');
  return OruFindDevice(names.data());
}

TEST(Extras, SimulatedScannersAreFoundAndAnswer) {
  std::array<char, 640> names;
  ASSERT_EQ(OruUseSimulator(3), 0);
  ASSERT_EQ(Discover(names), 3);
  EXPECT_EQ(std::string(names.data() + 256), "OruScanner 3");
  for (uint32_t index = 0; index < 3; ++index) {
    ASSERT_EQ(OruOpenDevice(index, 0), 0);
    uint32_t card = 0;
    OruGetCard(index, &card);
    EXPECT_EQ(card, index + 1);
  }
  std::array<uint8_t, 256> identity{};
  identity[0] = 0x42;
  EXPECT_EQ(OruSetID(1, identity.data()), 0);
  std::array<uint8_t, 256> read_back{};
  EXPECT_EQ(OruGetID(1, read_back.data()), 0);
  EXPECT_EQ(read_back, identity);

  EXPECT_EQ(OruUseSimulator(23), -1) << "more scanners than letters";
  EXPECT_EQ(Discover(names), 3) << "a refused call changes nothing";
  ASSERT_EQ(OruUseSimulator(0), 0);
  EXPECT_EQ(Discover(names), 0);
  ASSERT_EQ(OruUseSimulator(22), 0);
  EXPECT_EQ(Discover(names), 5);
}

TEST(Extras, DevicesOfTheSimulatorStopAnsweringOnTheSystemsDevices) {
  std::array<char, 640> names;
  ASSERT_EQ(OruUseSimulator(1), 0);
  ASSERT_EQ(Discover(names), 1);
  ASSERT_EQ(OruOpenDevice(0, 0), 0);
  OruUseSystemDevices();
  uint32_t card = 77;
  OruGetCard(0, &card);
  EXPECT_EQ(card, 77u) << "the system's devices do not know the simulator's handle";
  std::array<uint8_t, 256> identity;
  identity.fill(9);
  EXPECT_EQ(OruGetID(0, identity.data()), -1);
  EXPECT_EQ(OruCloseDevice(0), 0) << "the slot is emptied all the same";
  EXPECT_EQ(OruCloseDevice(0), -1);
}

}  // namespace
