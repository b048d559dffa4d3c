// The device exports against the strict simulated scanner: every request is decoded by the
// simulator, and each test ends with no protocol error and no handle left open by discovery.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "sim/scanner_simulator.h"
#include "support/frames.h"
#include "support/planes.h"

namespace oru {
namespace {

using sim::ScannerSimulator;
using sim::SimulatedScanner;

class DeviceExports : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint32_t index = 0; index < 5; ++index) OruCloseDevice(index);
    EXPECT_EQ(simulator_.AllProtocolErrors(), std::vector<std::string>());
    for (const uint32_t sleep : simulator_.Sleeps()) EXPECT_EQ(sleep, 1u);
  }

  std::array<char, 640> Discover(uint16_t expected_count) {
    std::array<char, 640> names;
    names.fill('#');
    EXPECT_EQ(OruFindDevice(names.data()), expected_count);
    return names;
  }

  // A scanner on `letter`, discovered and opened as device 0; the presence counter is cleared by
  // one empty frame.
  SimulatedScanner& OpenOneScanner(char letter = 'E') {
    SimulatedScanner& scanner = simulator_.AttachScanner(letter);
    Discover(1);
    EXPECT_EQ(OruOpenDevice(0, 0), 0);
    std::vector<uint8_t> image(kImageBytes);
    uint16_t flag = 7;
    EXPECT_EQ(OruGetImage(0, image.data(), &flag), 0);
    EXPECT_EQ(flag, 0);
    scanner.requests.clear();
    scanner.commands.clear();
    return scanner;
  }

  ScannerSimulator simulator_;
};

std::string Slot(const std::array<char, 640>& names, int slot) {
  return std::string(names.data() + 128 * slot);
}

TEST_F(DeviceExports, DiscoveryWithNoScanner) {
  simulator_.AttachFixedDisk('C');
  const auto names = Discover(0);
  for (int slot = 0; slot < 5; ++slot) {
    EXPECT_EQ(names[128 * slot], '\0');
    EXPECT_EQ(names[128 * slot + 1], '#') << "bytes behind the terminator stay";
  }
  EXPECT_TRUE(simulator_.OpenedPaths().empty()) << "a fixed disk is never opened";
  ASSERT_EQ(simulator_.QueriedRoots().size(), 24u);
  EXPECT_EQ(simulator_.QueriedRoots().front(), "C: ");
  EXPECT_EQ(simulator_.QueriedRoots().back(), "Z: ");
}

TEST_F(DeviceExports, DiscoveryNamesThreeScannersAmongOtherDrives) {
  simulator_.AttachFixedDisk('C');
  simulator_.AttachDisc('D');
  simulator_.AttachScanner('F');
  simulator_.AttachScanner('H', platform::kDriveCdrom);
  simulator_.AttachScanner('K');
  const auto names = Discover(3);
  EXPECT_EQ(Slot(names, 0), "OruScanner 1");
  EXPECT_EQ(Slot(names, 1), "OruScanner 2");
  EXPECT_EQ(Slot(names, 2), "OruScanner 3");
  EXPECT_EQ(names[128 * 2 + 13], '#');
  EXPECT_EQ(names[128 * 3], '\0');
  EXPECT_EQ(names[128 * 4], '\0');
  EXPECT_EQ(simulator_.OpenHandleCount(), 0);
  const std::vector<std::string> opened = {"\\\\.\\D: ", "\\\\.\\F: ", "\\\\.\\H: ", "\\\\.\\K: "};
  EXPECT_EQ(simulator_.OpenedPaths(), opened);
  // Discovery identifies and probes, but never opens the link.
  EXPECT_FALSE(simulator_.Scanner('F')->link_open);
  EXPECT_EQ(simulator_.Scanner('F')->commands, std::vector<uint8_t>{0x5A});
}

TEST_F(DeviceExports, SixScannersGiveTheFiveFirstLetters) {
  for (const char letter : {'Q', 'D', 'M', 'E', 'Z', 'G'}) {
    simulator_.AttachScanner(letter).card_number = static_cast<uint32_t>(letter);
  }
  Discover(5);
  const char expected[] = {'D', 'E', 'G', 'M', 'Q'};
  for (uint32_t index = 0; index < 5; ++index) {
    ASSERT_EQ(OruOpenDevice(index, 0xDEAD), 0);
    uint32_t card = 0;
    OruGetCard(index, &card);
    EXPECT_EQ(card, static_cast<uint32_t>(expected[index]));
  }
  EXPECT_TRUE(simulator_.Scanner('Z')->requests.empty());
}

TEST_F(DeviceExports, ScannersThatFailIdentifyOrTheProbeAreSkipped) {
  simulator_.AttachScanner('D').faults.wrong_identify_status = true;
  simulator_.AttachScanner('E').faults.wrong_probe_header = true;
  simulator_.AttachScanner('F').faults.unplugged = true;
  simulator_.AttachScanner('G');
  Discover(1);
  ASSERT_EQ(OruOpenDevice(0, 0), 0);
  EXPECT_TRUE(simulator_.Scanner('G')->link_open);
  EXPECT_EQ(simulator_.OpenHandleCount(), 1);
}

TEST_F(DeviceExports, FindDeviceClosesOpenSlotsFirst) {
  SimulatedScanner& scanner = OpenOneScanner();
  ASSERT_TRUE(scanner.link_open);
  Discover(1);
  EXPECT_FALSE(scanner.link_open);
  EXPECT_EQ(simulator_.OpenHandleCount(), 0);
  EXPECT_EQ(OruCloseDevice(0), -1);
}

TEST_F(DeviceExports, IndexRules) {
  simulator_.AttachScanner('D');
  simulator_.AttachScanner('E');
  simulator_.AttachScanner('F');
  simulator_.AttachScanner('G');
  Discover(4);
  std::vector<uint8_t> image(kImageBytes, 0x33);
  uint16_t flag = 0x4444;
  uint32_t card = 0x55555555;
  for (const uint32_t bad : {5u, 0xFFFFu, 0x10005u}) {
    EXPECT_EQ(OruOpenDevice(bad, 0), -1);
    EXPECT_EQ(OruCloseDevice(bad), -1);
    EXPECT_EQ(OruGetID(bad, image.data()), -1);
    EXPECT_EQ(OruSetID(bad, image.data()), -1);
    EXPECT_EQ(OruOpenLED(bad), -1);
    EXPECT_EQ(OruCloseLED(bad), -1);
    EXPECT_EQ(OruGetImage(bad, image.data(), &flag), 0);
    EXPECT_EQ(OruGetRawImage(bad, image.data(), &flag), 0);
    OruGetCard(bad, &card);
  }
  // Slot not open: capture and card return at once.
  EXPECT_EQ(OruGetImage(3, image.data(), &flag), 0);
  OruGetCard(3, &card);
  EXPECT_EQ(image, std::vector<uint8_t>(kImageBytes, 0x33));
  EXPECT_EQ(flag, 0x4444);
  EXPECT_EQ(card, 0x55555555u);

  // Only the low 16 bits count: 65,539 is device 3.
  EXPECT_EQ(OruOpenDevice(65'539, 0), 0);
  EXPECT_TRUE(simulator_.Scanner('G')->link_open);
  EXPECT_EQ(OruOpenDevice(3, 0), -1) << "a second open of the same slot";
  EXPECT_TRUE(simulator_.Scanner('G')->link_open) << "the first handle stays open";
  EXPECT_EQ(OruCloseDevice(2), -1) << "closing a slot that was never opened";
  EXPECT_EQ(OruOpenDevice(4, 0), -1) << "no scanner was recorded at index 4";
  EXPECT_EQ(OruCloseDevice(0x30003), 0);
  EXPECT_FALSE(simulator_.Scanner('G')->link_open);
  EXPECT_EQ(OruCloseDevice(3), -1);
}

TEST_F(DeviceExports, OpenAndCloseWithFailingLinks) {
  SimulatedScanner& scanner = simulator_.AttachScanner('E');
  Discover(1);
  scanner.faults.fail_open_link = true;
  EXPECT_EQ(OruOpenDevice(0, 0), -1);
  EXPECT_EQ(simulator_.OpenHandleCount(), 0) << "the handle is closed again";
  scanner.faults.fail_open_link = false;
  ASSERT_EQ(OruOpenDevice(0, 0), 0);
  scanner.faults.fail_close_link = true;
  EXPECT_EQ(OruCloseDevice(0), 0) << "a failing CloseLink still closes";
  EXPECT_EQ(simulator_.OpenHandleCount(), 0);
  scanner.faults.fail_close_link = false;
  ASSERT_EQ(OruOpenDevice(0, 0), 0);
  // Unplugged while open: CloseLink fails, the slot is emptied and the call still succeeds.
  scanner.faults.unplugged = true;
  EXPECT_EQ(OruCloseDevice(0), 0);
  EXPECT_EQ(simulator_.OpenHandleCount(), 0);
  EXPECT_EQ(OruCloseDevice(0), -1);
}

TEST_F(DeviceExports, CommandPacketsAsTheDeviceReceivesThem) {
  SimulatedScanner& scanner = OpenOneScanner();
  std::vector<uint8_t> buffer(256);
  ASSERT_EQ(OruGetID(0, buffer.data()), 0);
  ASSERT_EQ(OruOpenLED(0), 0);
  ASSERT_EQ(OruCloseLED(0), 0);
  uint32_t card = 0;
  OruGetCard(0, &card);
  std::vector<uint8_t> image(kImageBytes);
  uint16_t flag = 0;
  OruGetImage(0, image.data(), &flag);
  const std::vector<std::vector<uint8_t>> packets = {
      {0xF6, 0x00, 0x5A, 0x00, 0x00, 0x00, 0x5A, 0xF6},
      {0xF6, 0x00, 0x5E, 0x00, 0x00, 0x00, 0x5E, 0xF6},
      {0xF6, 0x00, 0x5F, 0x00, 0x00, 0x00, 0x5F, 0xF6},
      {0xF6, 0x00, 0x54, 0x00, 0x00, 0x00, 0x54, 0xF6},
      {0xF6, 0x00, 0x24, 0x00, 0x00, 0x01, 0x25, 0xF6},
  };
  std::vector<std::vector<uint8_t>> received;
  for (const auto& request : scanner.requests) {
    if (request.opcode == 0x86) received.push_back(request.data);
  }
  EXPECT_EQ(received, packets);
}

TEST_F(DeviceExports, IdentityWriteCarriesTheBlockAndItsCheckByte) {
  SimulatedScanner& scanner = OpenOneScanner();
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint8_t check;
  };
  std::vector<uint8_t> counting(256);
  std::iota(counting.begin(), counting.end(), 0);
  std::vector<uint8_t> single(256, 0);
  single[17] = 0x3C;
  const Case cases[] = {
      {"all zero", std::vector<uint8_t>(256, 0), 0x00},
      {"0..255 in order", counting, 0x00},
      {"one byte set", single, 0x3C},
  };
  for (const Case& c : cases) {
    scanner.requests.clear();
    ASSERT_EQ(OruSetID(0, c.block.data()), 0) << c.what;
    ASSERT_FALSE(scanner.requests.empty());
    const std::vector<uint8_t>& sent = scanner.requests.front().data;
    ASSERT_EQ(sent.size(), 267u) << c.what;
    const std::vector<uint8_t> packet = {0xF6, 0x00, 0x5B, 0x01, 0x00, 0x00, 0x5A, 0xF6, 0xF6};
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), sent.begin())) << c.what;
    EXPECT_TRUE(std::equal(c.block.begin(), c.block.end(), sent.begin() + 9)) << c.what;
    EXPECT_EQ(sent[265], c.check) << c.what;
    EXPECT_EQ(sent[266], 0xF6) << c.what;
    std::vector<uint8_t> read_back(256, 0xEE);
    ASSERT_EQ(OruGetID(0, read_back.data()), 0);
    EXPECT_EQ(read_back, c.block) << c.what;
  }
}

TEST_F(DeviceExports, LedAndCard) {
  SimulatedScanner& scanner = OpenOneScanner();
  scanner.card_number = 0xA1B2C3D4;
  EXPECT_EQ(OruOpenLED(0), 0);
  EXPECT_TRUE(scanner.led_on);
  EXPECT_EQ(OruCloseLED(0), 0);
  EXPECT_FALSE(scanner.led_on);
  uint32_t card = 0;
  OruGetCard(0, &card);
  EXPECT_EQ(card, 0xA1B2C3D4u);
}

TEST_F(DeviceExports, LongPollingKeepsTheSimulatorLogBounded) {
  SimulatedScanner& scanner = OpenOneScanner();
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(OruOpenLED(0), 0);
  EXPECT_LE(scanner.requests.size(), 8192u);
  EXPECT_GE(scanner.requests.size(), 4096u);
  EXPECT_EQ(scanner.requests.back().opcode, 0x85) << "the newest request is kept";
  EXPECT_LE(simulator_.Sleeps().size(), 8192u);
}

TEST_F(DeviceExports, FailedReadsLeaveOutParametersUntouched) {
  SimulatedScanner& scanner = OpenOneScanner();
  scanner.identity.assign(256, 0x11);
  scanner.card_number = 42;
  std::vector<uint8_t> buffer(256, 0x77);
  uint32_t card = 0x99;

  scanner.faults.short_reply = 14;
  OruGetCard(0, &card);
  EXPECT_EQ(card, 0x99u) << "a 14-byte card reply";
  EXPECT_EQ(OruGetID(0, buffer.data()), -1);
  EXPECT_EQ(buffer, std::vector<uint8_t>(256, 0x77));
  scanner.faults.short_reply.reset();

  scanner.faults.fail_reads = true;
  EXPECT_EQ(OruGetID(0, buffer.data()), -1);
  EXPECT_EQ(buffer, std::vector<uint8_t>(256, 0x77));
  EXPECT_EQ(OruSetID(0, buffer.data()), -1);
  EXPECT_EQ(OruOpenLED(0), -1);
  EXPECT_EQ(OruCloseLED(0), -1);
  OruGetCard(0, &card);
  EXPECT_EQ(card, 0x99u);
  std::vector<uint8_t> image(kImageBytes, 0x5A);
  uint16_t flag = 0x1234;
  EXPECT_EQ(OruGetImage(0, image.data(), &flag), 0);
  EXPECT_EQ(image, std::vector<uint8_t>(kImageBytes, 0x5A));
  EXPECT_EQ(flag, 0x1234);
  // The reply the failed reads left behind is not the device's concern.
  scanner.protocol_errors.clear();
}

// A device that completes a read with good status but sends fewer bytes than asked: the bytes it
// did not send would be the previous reply's, so the read fails as a failed read does.
TEST_F(DeviceExports, ShortTransfersWithGoodStatusFailWhenUsedBytesAreMissing) {
  SimulatedScanner& scanner = OpenOneScanner();
  std::vector<uint8_t> earlier(256, 0x11);
  ASSERT_EQ(OruSetID(0, earlier.data()), 0);
  std::vector<uint8_t> buffer(256);
  ASSERT_EQ(OruGetID(0, buffer.data()), 0) << "the response buffer now holds 0x11 bytes";
  scanner.card_number = 0x0A0B0C0D;
  uint32_t card = 0;
  OruGetCard(0, &card);
  ASSERT_EQ(card, 0x0A0B0C0Du);
  scanner.identity.assign(256, 0x22);
  scanner.card_number = 0x01020304;

  struct Case {
    uint32_t transferred;
    bool identity_read;  // the identity reply's bytes 9..264
    bool card_read;      // the card reply's bytes 9..12
  };
  const Case cases[] = {
      {0, false, false}, {5, false, false},  {12, false, false},
      {13, false, true}, {264, false, true}, {265, true, true},
  };
  for (const Case& c : cases) {
    scanner.faults.short_transfer = c.transferred;
    std::vector<uint8_t> identity(256, 0x77);
    EXPECT_EQ(OruGetID(0, identity.data()), c.identity_read ? 0 : -1) << c.transferred;
    EXPECT_EQ(identity, std::vector<uint8_t>(256, c.identity_read ? 0x22 : 0x77)) << c.transferred;
    uint32_t number = 0x99;
    OruGetCard(0, &number);
    EXPECT_EQ(number, c.card_read ? 0x01020304u : 0x99u) << c.transferred;
  }
  // Replies that are not read keep succeeding, and writes ignore the reported length.
  scanner.faults.short_transfer = 0;
  EXPECT_EQ(OruOpenLED(0), 0);
  EXPECT_TRUE(scanner.led_on);
  EXPECT_EQ(OruCloseLED(0), 0);
  EXPECT_EQ(OruSetID(0, earlier.data()), 0);
  EXPECT_EQ(scanner.identity, earlier);
}

TEST_F(DeviceExports, AShortTransferIsNoFreshCapture) {
  SimulatedScanner& scanner = OpenOneScanner();
  const std::vector<uint8_t> ridges = test::RidgeFrame();
  const std::vector<uint8_t> white = test::UniformFrame(255);
  scanner.device_flag = 0x00;
  scanner.SetFrames({ridges});
  std::vector<uint8_t> image(kImageBytes);
  uint16_t flag = 0;
  ASSERT_EQ(OruGetImage(0, image.data(), &flag), 1) << "a finger, now in the response buffer";

  // The finger is lifted; the device's replies stop short.
  scanner.SetFrames({white});
  const uint32_t length = kImageBytes / 2;
  struct Case {
    const char* what;
    uint32_t transferred;
  };
  const Case cases[] = {
      {"nothing", 0},
      {"the header without its flag", 5},
      {"the header's used part, no pixels", 6},
      {"the first pixel read one byte short", 8 + length},
      {"the last pixel missing", 8 + 2 * length},
  };
  for (const Case& c : cases) {
    scanner.faults.short_transfer = c.transferred;
    std::vector<uint8_t> untouched(kImageBytes, 0x42);
    image = untouched;
    flag = 0x4242;
    EXPECT_EQ(OruGetImage(0, image.data(), &flag), 0) << c.what;
    EXPECT_EQ(image, untouched) << c.what;
    EXPECT_EQ(flag, 0x4242) << c.what;
  }
  // Every pixel arrived, only the bytes behind them did not: a frame, and no finger on it.
  scanner.faults.short_transfer = 8 + 2 * length + 1;
  EXPECT_EQ(OruGetImage(0, image.data(), &flag), 0);
  EXPECT_EQ(image, white);
  EXPECT_EQ(flag, 0);
}

TEST_F(DeviceExports, IdentityCommandsOnAnEmptySlotFail) {
  simulator_.AttachScanner('E');
  Discover(1);
  std::vector<uint8_t> buffer(256, 0x77);
  EXPECT_EQ(OruGetID(0, buffer.data()), -1);
  EXPECT_EQ(buffer, std::vector<uint8_t>(256, 0x77));
  EXPECT_EQ(OruSetID(0, buffer.data()), -1);
  EXPECT_EQ(OruOpenLED(0), -1);
  EXPECT_EQ(OruCloseLED(0), -1);
}

TEST_F(DeviceExports, IdentityReadWithAnUnexpectedLengthStillCopies) {
  SimulatedScanner& scanner = OpenOneScanner();
  scanner.identity.assign(256, 0xC3);
  scanner.faults.wrong_probe_header = true;
  std::vector<uint8_t> buffer(256);
  EXPECT_EQ(OruGetID(0, buffer.data()), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(256, 0xC3));
}

TEST_F(DeviceExports, CaptureReversesTheFrameAndTestsForAFinger) {
  SimulatedScanner& scanner = OpenOneScanner();
  const std::vector<uint8_t> counting = test::CountingFrame();
  const std::vector<uint8_t> ridges = test::RidgeFrame();
  scanner.device_flag = 0x00;
  scanner.SetFrames({counting, ridges});
  std::vector<uint8_t> image(kImageBytes, 1);
  uint16_t flag = 9;
  const int32_t result = OruGetImage(0, image.data(), &flag);
  EXPECT_EQ(image, counting) << "pixels arrive last first and are put back in order";
  EXPECT_EQ(flag, result);
  EXPECT_EQ(OruGetRawImage(0, image.data(), &flag), 1);
  EXPECT_EQ(image, ridges);
  EXPECT_EQ(flag, 1);
}

TEST_F(DeviceExports, ShortFrameFillsOnlyItsPixels) {
  SimulatedScanner& scanner = OpenOneScanner();
  const std::vector<uint8_t> short_frame = test::CountingFrame(1000);
  scanner.SetFrames({short_frame});
  std::vector<uint8_t> image(kImageBytes, 0xAB);
  uint16_t flag = 9;
  EXPECT_EQ(OruGetImage(0, image.data(), &flag), 0);
  EXPECT_TRUE(std::equal(short_frame.begin(), short_frame.end(), image.begin()));
  EXPECT_TRUE(std::all_of(image.begin() + 1000, image.end(), [](uint8_t v) { return v == 0xAB; }));
  EXPECT_EQ(flag, 0);
}

TEST_F(DeviceExports, DarkFramesNeedASecondLook) {
  SimulatedScanner& scanner = OpenOneScanner();
  const std::vector<uint8_t> dark = test::RidgeFrame(0, 140);
  const std::vector<uint8_t> white = test::UniformFrame(255);
  std::vector<uint8_t> image(kImageBytes);
  uint16_t flag = 9;
  struct Step {
    uint8_t device_flag;
    const std::vector<uint8_t>* frame;
    int32_t result;
  };
  const Step steps[] = {
      {0x5F, &dark, 0},                     // too dark: rejected once
      {0x5F, &dark, 1},                     // ridges again: accepted
      {0x5F, &dark, 0},                     // the count starts again
      {0x5F, &white, 0},                    // a light frame without ridges clears it
      {0x5F, &dark, 0},  {0x00, &dark, 1},  // darkness check off: accepted at once
      {0x5F, &white, 0},
  };
  for (const Step& step : steps) {
    scanner.device_flag = step.device_flag;
    scanner.SetFrames({*step.frame});
    EXPECT_EQ(OruGetImage(0, image.data(), &flag), step.result);
    EXPECT_EQ(flag, step.result);
  }
}

TEST_F(DeviceExports, OversizedFrameIsRefusedWithoutSideEffects) {
  SimulatedScanner& scanner = OpenOneScanner();
  const std::vector<uint8_t> dark = test::RidgeFrame(0, 140);
  std::vector<uint8_t> image(kImageBytes);
  uint16_t flag = 9;
  scanner.SetFrames({dark});
  ASSERT_EQ(OruGetImage(0, image.data(), &flag), 0);  // the presence counter now holds 1

  scanner.faults.announced_frame_length = 37'889;
  std::vector<uint8_t> untouched(kImageBytes, 0x42);
  image = untouched;
  flag = 0x4242;
  EXPECT_EQ(OruGetImage(0, image.data(), &flag), 0);
  EXPECT_EQ(image, untouched);
  EXPECT_EQ(flag, 0x4242);
  scanner.faults.announced_frame_length.reset();
  // The refused frame's data were never read: the next packet arrives with them pending.
  scanner.SetFrames({dark});
  EXPECT_EQ(OruGetImage(0, image.data(), &flag), 1) << "the counter kept its 1";
  scanner.protocol_errors.clear();
}

}  // namespace
}  // namespace oru
