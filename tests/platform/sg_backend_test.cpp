// The SCSI generic backend on its own: drives from a fake sysfs tree, node opening, and the
// SG_IO requests made of pass-through records, with scripted node calls.
#include "platform/linux/sg_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/scsi_transport.h"
#include "fake_sysfs.h"

namespace oru::platform {
namespace {

using test::FakeSysfs;

// Node calls that record what the backend asks and answer as scripted.
class ScriptedCalls : public SgSystemCalls {
 public:
  struct Opened {
    std::string path;
    int flags;
  };

  int Open(const char* path, int flags) override {
    opened.push_back({path, flags});
    const auto refused = refusals.find(path);
    if (refused != refusals.end()) {
      errno = refused->second;
      return -1;
    }
    return next_descriptor++;
  }
  int SgIo(int descriptor, sg_io_hdr_t* header) override {
    descriptors.push_back(descriptor);
    headers.push_back(*header);
    cdbs.emplace_back(header->cmdp, header->cmdp + header->cmd_len);
    return answer ? answer(*header) : 0;
  }
  int Close(int descriptor) override {
    closed.push_back(descriptor);
    return 0;
  }

  std::map<std::string, int> refusals;  // path -> errno
  std::function<int(sg_io_hdr_t&)> answer;
  int next_descriptor = 3;
  std::vector<Opened> opened;
  std::vector<int> descriptors;
  std::vector<sg_io_hdr_t> headers;
  std::vector<std::vector<uint8_t>> cdbs;
  std::vector<int> closed;
};

class SgBackendTest : public ::testing::Test {
 protected:
  SgBackendTest() : backend_(sysfs_.sysfs_root().c_str(), sysfs_.device_root().c_str(), &calls_) {}

  // The drive types of C: .. Z: as the device layer's scan asks them.
  std::string Scan() {
    std::string types;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      const char root[] = {letter, ':', ' ', '\0'};
      const uint32_t type = backend_.DriveType(root);
      types += type == kDriveRemovable ? 'R' : type == kDriveCdrom ? 'O' : '.';
    }
    return types.substr(0, types.find_last_not_of('.') + 1);
  }

  Handle OpenDrive(char letter) {
    const std::string path = std::string("\\\\.\\") + letter + ": ";
    return backend_.Open(path.c_str(), kGenericRead | kGenericWrite,
                         kFileShareRead | kFileShareWrite, kOpenExisting, kFileAttributeNormal);
  }

  FakeSysfs sysfs_;
  ScriptedCalls calls_;
  SgBackend backend_;
};

TEST_F(SgBackendTest, DrivesAreTheRemovableDisksAndCdromsInNodeOrder) {
  sysfs_.AddFixedDisk(0);
  sysfs_.AddRemovableDisk(10);
  sysfs_.AddCdrom(2);
  sysfs_.AddDevice(3, FakeSysfs::kEnclosure);
  sysfs_.AddDevice(4, FakeSysfs::kDisk);  // a disk without a block device: removability unknown
  sysfs_.AddRemovableDisk(9);
  sysfs_.AddRemovableDisk(1);
  sysfs_.AddCdrom(6);
  sysfs_.RemoveDevice(6);  // its class entry dangles
  sysfs_.WriteFile("class/scsi_generic/sg7/device/type", "disk\n");
  sysfs_.WriteFile("class/scsi_generic/sgx/device/type", "5\n");
  sysfs_.WriteFile("class/scsi_generic/sg8x/device/type", "5\n");
  sysfs_.WriteFile("class/scsi_generic/other/device/type", "5\n");
  // Candidates sg1, sg2, sg9, sg10: numeric order, not the order of the names as text.
  EXPECT_EQ(Scan(), "RORR");
  EXPECT_TRUE(calls_.opened.empty()) << "listing opens no node";

  ASSERT_NE(OpenDrive('D'), kInvalidHandle);
  ASSERT_NE(OpenDrive('F'), kInvalidHandle);
  ASSERT_EQ(calls_.opened.size(), 2u);
  EXPECT_EQ(calls_.opened[0].path, sysfs_.NodePath(2));
  EXPECT_EQ(calls_.opened[1].path, sysfs_.NodePath(10));
  for (const auto& opened : calls_.opened) {
    EXPECT_EQ(opened.flags & O_ACCMODE, O_RDWR);
    EXPECT_NE(opened.flags & O_NONBLOCK, 0);
    EXPECT_EQ(opened.flags & O_EXCL, 0) << "shared, as the drive is opened for sharing";
  }
  EXPECT_EQ(OpenDrive('G'), kInvalidHandle) << "past the last drive";
  EXPECT_EQ(calls_.opened.size(), 2u);
}

TEST_F(SgBackendTest, NoSysfsMeansNoDrives) {
  SgBackend missing((sysfs_.sysfs_root() + "/absent").c_str(), "/dev", &calls_);
  EXPECT_EQ(missing.DriveType("C: "), kDriveNoRootDir);
  const std::string long_root(SgBackend::kMaxRootBytes, 'x');
  SgBackend too_long(long_root.c_str(), "/dev", &calls_);
  EXPECT_EQ(too_long.DriveType("C: "), kDriveNoRootDir);
  EXPECT_EQ(too_long.Open("\\\\.\\C: ", 0, 0, 0, 0), kInvalidHandle);
  EXPECT_TRUE(calls_.opened.empty());
}

TEST_F(SgBackendTest, OnlyTheNamesTheDeviceLayerFormatsAreDrives) {
  sysfs_.AddRemovableDisk(0);
  sysfs_.AddRemovableDisk(1);
  ASSERT_EQ(backend_.DriveType("C: "), kDriveRemovable);
  for (const char* root : {"C:", "C:\\", "c: ", "A: ", "B: ", "[: ", "C:  ", "", "\\\\.\\C: "}) {
    EXPECT_EQ(backend_.DriveType(root), kDriveNoRootDir) << '"' << root << '"';
  }
  EXPECT_EQ(backend_.DriveType(nullptr), kDriveNoRootDir);
  for (const char* path : {"C: ", "\\\\.\\C:", "\\\\.\\c: ", "\\\\?\\C: ", "//./C: ", ""}) {
    EXPECT_EQ(backend_.Open(path, 0, 0, 0, 0), kInvalidHandle) << '"' << path << '"';
  }
  EXPECT_EQ(backend_.Open(nullptr, 0, 0, 0, 0), kInvalidHandle);
  EXPECT_TRUE(calls_.opened.empty());
  EXPECT_NE(OpenDrive('D'), kInvalidHandle);
}

TEST_F(SgBackendTest, TheFirstTwentyFourCandidatesGetLetters) {
  // Thirty removable disks, created out of order; C..Z go to sg0..sg23.
  for (uint32_t node : {29u, 3u, 17u, 0u, 24u, 11u}) sysfs_.AddRemovableDisk(node);
  for (uint32_t node = 0; node < 30; ++node) {
    if (node != 29 && node != 3 && node != 17 && node != 0 && node != 24 && node != 11) {
      sysfs_.AddRemovableDisk(node);
    }
  }
  EXPECT_EQ(Scan(), std::string(24, 'R'));
  ASSERT_NE(OpenDrive('Z'), kInvalidHandle);
  EXPECT_EQ(calls_.opened.back().path, sysfs_.NodePath(23));
}

TEST_F(SgBackendTest, EachScanTakesAFreshListAtItsFirstLetter) {
  sysfs_.AddRemovableDisk(5);
  EXPECT_EQ(Scan(), "R");
  sysfs_.AddCdrom(2);
  // Within a scan the list stays as it was taken, so no drive is seen twice.
  EXPECT_EQ(backend_.DriveType("D: "), kDriveNoRootDir);
  ASSERT_NE(OpenDrive('C'), kInvalidHandle);
  EXPECT_EQ(calls_.opened.back().path, sysfs_.NodePath(5));
  EXPECT_EQ(Scan(), "OR");
  sysfs_.RemoveDevice(2);
  EXPECT_EQ(Scan(), "R");
}

TEST_F(SgBackendTest, NodesThatCannotBeOpenedGiveNoHandle) {
  sysfs_.AddRemovableDisk(0);
  sysfs_.AddRemovableDisk(1);
  sysfs_.AddRemovableDisk(2);
  ASSERT_EQ(Scan(), "RRR");
  calls_.refusals[sysfs_.NodePath(0)] = EACCES;
  calls_.refusals[sysfs_.NodePath(1)] = ENOENT;
  EXPECT_EQ(OpenDrive('C'), kInvalidHandle);
  EXPECT_EQ(OpenDrive('D'), kInvalidHandle);
  EXPECT_NE(OpenDrive('E'), kInvalidHandle);
}

TEST_F(SgBackendTest, HandlesAreTheBackendsOwn) {
  sysfs_.AddRemovableDisk(0);
  ASSERT_EQ(Scan(), "R");
  std::vector<Handle> handles;
  for (int i = 0; i < SgBackend::kMaxOpenNodes; ++i) {
    handles.push_back(OpenDrive('C'));
    ASSERT_NE(handles.back(), kInvalidHandle);
    EXPECT_NE(handles.back(), Handle{0}) << "0 means not open to the device layer";
  }
  EXPECT_EQ(OpenDrive('C'), kInvalidHandle) << "every slot in use";
  EXPECT_EQ(calls_.opened.size(), static_cast<std::size_t>(SgBackend::kMaxOpenNodes));

  EXPECT_EQ(backend_.Close(handles[3]), 1);
  EXPECT_EQ(calls_.closed, std::vector<int>{3 + 3});
  EXPECT_EQ(backend_.Close(handles[3]), 0) << "closed twice";
  EXPECT_EQ(backend_.Close(0), 0);
  EXPECT_EQ(backend_.Close(kInvalidHandle), 0);
  EXPECT_EQ(calls_.closed.size(), 1u) << "no descriptor the backend does not hold is closed";

  // A request on a handle that is not open reaches no node.
  uint8_t status[2] = {};
  for (const Handle handle : {handles[3], Handle{0}, handles[0] + SgBackend::kMaxOpenNodes}) {
    device::ScsiPassThroughDirect record =
        device::BuildPassThrough(device::kOpcodeIdentify, 2, status);
    EXPECT_EQ(backend_.Control(handle, kIoctlScsiPassThroughDirect, &record, sizeof(record),
                               &record, sizeof(record), nullptr),
              0);
  }
  EXPECT_TRUE(calls_.headers.empty());
  EXPECT_NE(OpenDrive('C'), kInvalidHandle) << "the slot is free again";
}

TEST_F(SgBackendTest, OpenNodesAreClosedWithTheBackend) {
  sysfs_.AddRemovableDisk(0);
  ScriptedCalls calls;
  {
    SgBackend backend(sysfs_.sysfs_root().c_str(), sysfs_.device_root().c_str(), &calls);
    ASSERT_EQ(backend.DriveType("C: "), kDriveRemovable);
    const Handle first = backend.Open("\\\\.\\C: ", 0, 0, 0, 0);
    ASSERT_NE(backend.Open("\\\\.\\C: ", 0, 0, 0, 0), kInvalidHandle);
    ASSERT_EQ(backend.Close(first), 1);
  }
  EXPECT_EQ(calls.closed, (std::vector<int>{3, 4}));
}

// The backend installed for the device layer's transport calls, over one open drive.
class SgTransportTest : public SgBackendTest {
 protected:
  void SetUp() override {
    previous_ = InstallDriveBackend(&backend_);
    sysfs_.AddRemovableDisk(0);
    handle_ = device::OpenVolume('C');  // the first query lists the drives
    ASSERT_NE(handle_, kInvalidHandle);
  }
  void TearDown() override { InstallDriveBackend(previous_); }

  DriveBackend* previous_ = nullptr;
  Handle handle_ = kInvalidHandle;
};

TEST_F(SgTransportTest, EachRequestIsOneSgIoWithTheRecordsCommand) {
  std::array<uint8_t, 300> buffer{};
  struct Case {
    const char* what;
    std::function<void()> call;
    int direction;
    std::vector<uint8_t> cdb;
    unsigned int length;
    bool into_buffer;
  };
  const Case cases[] = {
      {"write 8",
       [&] { device::WriteData(handle_, 8, buffer.data()); },
       SG_DXFER_TO_DEV,
       {0x86, 0, 0, 0, 0, 8, 0, 2, 0, 0},
       8,
       true},
      {"read 267",
       [&] { device::ReadData(handle_, 267, buffer.data(), 267); },
       SG_DXFER_FROM_DEV,
       {0x85, 0, 0, 0, 0x01, 0x0B, 0, 2, 0, 0},
       267,
       true},
      {"read 37,890",
       [&] { device::ReadData(handle_, 37'890, nullptr, 37'890); },
       SG_DXFER_FROM_DEV,
       {},
       0,
       false},  // refused: a transfer needs a buffer
      {"identify",
       [&] { device::Identify(handle_); },
       SG_DXFER_FROM_DEV,
       {0x87, 0, 0, 0, 0, 2, 0, 2, 0, 0},
       2,
       false},
      {"open link",
       [&] { device::OpenLink(handle_); },
       SG_DXFER_FROM_DEV,
       {0x88, 0, 0, 0, 0, 2, 0, 2, 0, 0},
       2,
       false},
      {"close link",
       [&] { device::CloseLink(handle_); },
       SG_DXFER_FROM_DEV,
       {0x89, 0, 0, 0, 0, 2, 0, 2, 0, 0},
       2,
       false},
  };
  for (const Case& c : cases) {
    calls_.headers.clear();
    calls_.cdbs.clear();
    c.call();
    if (c.cdb.empty()) {
      EXPECT_TRUE(calls_.headers.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(calls_.headers.size(), 1u) << c.what;
    const sg_io_hdr_t& header = calls_.headers[0];
    EXPECT_EQ(calls_.descriptors.back(), 3) << c.what;
    EXPECT_EQ(header.interface_id, 'S') << c.what;
    EXPECT_EQ(header.dxfer_direction, c.direction) << c.what;
    EXPECT_EQ(header.cmd_len, 10) << c.what;
    EXPECT_EQ(calls_.cdbs[0], c.cdb) << c.what;
    EXPECT_EQ(header.dxfer_len, c.length) << c.what;
    if (c.into_buffer) {
      EXPECT_EQ(header.dxferp, buffer.data()) << c.what;
    }
    EXPECT_EQ(header.timeout, 2'000'000u) << c.what << ": 2000 seconds in milliseconds";
    EXPECT_EQ(header.iovec_count, 0) << c.what;
    EXPECT_EQ(header.flags, 0u) << c.what;
    EXPECT_NE(header.sbp, nullptr) << c.what;
    EXPECT_EQ(header.mx_sb_len, SgBackend::kSenseBytes) << c.what;
  }
}

TEST_F(SgTransportTest, AReadSucceedsOnlyWhenNobodyReportsAnError) {
  struct Case {
    const char* what;
    int ioctl_result;
    unsigned char status;
    unsigned short host_status;
    unsigned short driver_status;
    bool succeeds;
  };
  const Case cases[] = {
      {"clean", 0, 0, 0, 0, true},
      {"ioctl failed", -1, 0, 0, 0, false},
      {"check condition", 0, 0x02, 0, 0x08, false},
      {"busy", 0, 0x08, 0, 0, false},
      {"host adapter error", 0, 0, 0x07, 0, false},
      {"transport gone", 0, 0, 0x01, 0, false},
      {"driver time-out", 0, 0, 0, 0x06, false},
  };
  for (const Case& c : cases) {
    calls_.answer = [&](sg_io_hdr_t& header) {
      header.status = c.status;
      header.host_status = c.host_status;
      header.driver_status = c.driver_status;
      // Sense data come back either way and never decide.
      header.sbp[0] = 0x70;
      header.sbp[2] = 0x05;
      header.sb_len_wr = 18;
      if (c.ioctl_result != 0) errno = EIO;
      return c.ioctl_result;
    };
    std::array<uint8_t, 8> buffer{};
    EXPECT_EQ(device::ReadData(handle_, 8, buffer.data(), 8), c.succeeds) << c.what;
    const std::size_t requests = calls_.headers.size();
    device::WriteData(handle_, 8, buffer.data());
    EXPECT_EQ(calls_.headers.size(), requests + 1)
        << c.what << ": a write is sent whatever the answer";
  }
}

TEST_F(SgTransportTest, StatusRequestsReadTheirTwoBytes) {
  calls_.answer = [](sg_io_hdr_t& header) {
    auto* status = static_cast<uint8_t*>(header.dxferp);
    status[0] = 0xAA;
    status[1] = header.cmdp[0] == device::kOpcodeIdentify ? 0x55 : 0x01;
    return 0;
  };
  EXPECT_TRUE(device::Identify(handle_));
  EXPECT_TRUE(device::OpenLink(handle_));
  EXPECT_TRUE(device::CloseLink(handle_));
  calls_.answer = [](sg_io_hdr_t&) {
    errno = EIO;
    return -1;
  };
  EXPECT_FALSE(device::Identify(handle_)) << "the cleared status area reads as failure";
}

TEST_F(SgTransportTest, TheRecordReportsStatusAndTransferredLength) {
  calls_.answer = [](sg_io_hdr_t& header) {
    header.status = 0x02;
    header.driver_status = 0x08;
    header.resid = 5;
    return 0;
  };
  std::array<uint8_t, 16> buffer{};
  device::ScsiPassThroughDirect record =
      device::BuildPassThrough(device::kOpcodeReadData, 16, buffer.data());
  uint32_t returned = 0;
  EXPECT_EQ(backend_.Control(handle_, kIoctlScsiPassThroughDirect, &record, sizeof(record), &record,
                             sizeof(record), &returned),
            0);
  EXPECT_EQ(record.scsi_status, 0x02);
  EXPECT_EQ(record.data_transfer_length, 11u);
  EXPECT_EQ(returned, sizeof(record));

  calls_.answer = [](sg_io_hdr_t& header) {
    header.resid = -1;  // nonsense from a driver leaves the length alone
    return 0;
  };
  record = device::BuildPassThrough(device::kOpcodeReadData, 16, buffer.data());
  EXPECT_EQ(backend_.Control(handle_, kIoctlScsiPassThroughDirect, &record, sizeof(record), &record,
                             sizeof(record), &returned),
            1);
  EXPECT_EQ(record.data_transfer_length, 16u);
}

TEST_F(SgTransportTest, AGoodReadMustCoverThePartThatIsUsed) {
  struct Case {
    const char* what;
    int resid;
    uint32_t used;
    bool succeeds;
  };
  const Case cases[] = {
      {"everything arrived", 0, 16, true},
      {"only unused bytes missing", 8, 8, true},
      {"one used byte missing", 9, 8, false},
      {"nothing arrived", 16, 1, false},
      {"nothing arrived, nothing used", 16, 0, true},
      {"negative residual: left alone", -1, 16, true},
      {"residual beyond the transfer: left alone", 17, 16, true},
  };
  for (const Case& c : cases) {
    calls_.answer = [&](sg_io_hdr_t& header) {
      header.resid = c.resid;
      return 0;
    };
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(device::ReadData(handle_, 16, buffer.data(), c.used), c.succeeds) << c.what;
  }
}

TEST_F(SgTransportTest, RecordsTheBackendCannotSendAreRefused) {
  std::array<uint8_t, 16> buffer{};
  struct Case {
    const char* what;
    std::function<void(device::ScsiPassThroughDirect&)> change;
    uint32_t control_code;
    uint32_t size;
  };
  const auto same = [](device::ScsiPassThroughDirect&) {};
  const uint32_t full = sizeof(device::ScsiPassThroughDirect);
  const Case cases[] = {
      {"another control code", same, 0x4D004, full},
      {"record too short", same, kIoctlScsiPassThroughDirect, full - 1},
      {"no command", [](auto& r) { r.cdb_length = 0; }, kIoctlScsiPassThroughDirect, full},
      {"command too long", [](auto& r) { r.cdb_length = 17; }, kIoctlScsiPassThroughDirect, full},
      {"direction unspecified", [](auto& r) { r.data_in = 2; }, kIoctlScsiPassThroughDirect, full},
      {"no buffer", [](auto& r) { r.data_buffer = nullptr; }, kIoctlScsiPassThroughDirect, full},
  };
  for (const Case& c : cases) {
    device::ScsiPassThroughDirect record =
        device::BuildPassThrough(device::kOpcodeReadData, 16, buffer.data());
    c.change(record);
    EXPECT_EQ(backend_.Control(handle_, c.control_code, &record, c.size, &record, c.size, nullptr),
              0)
        << c.what;
  }
  EXPECT_EQ(
      backend_.Control(handle_, kIoctlScsiPassThroughDirect, nullptr, full, nullptr, full, nullptr),
      0);
  EXPECT_TRUE(calls_.headers.empty());
}

TEST_F(SgTransportTest, TimeOutsAndEmptyTransfers) {
  std::array<uint8_t, 16> buffer{};
  struct Case {
    uint32_t seconds;
    unsigned int milliseconds;
  };
  for (const Case c : {Case{1, 1000}, Case{2000, 2'000'000}, Case{4'294'967, 4'294'967'000u},
                       Case{4'294'968, UINT_MAX}, Case{UINT32_MAX, UINT_MAX}}) {
    device::ScsiPassThroughDirect record =
        device::BuildPassThrough(device::kOpcodeReadData, 16, buffer.data());
    record.time_out_value = c.seconds;
    backend_.Control(handle_, kIoctlScsiPassThroughDirect, &record, sizeof(record), &record,
                     sizeof(record), nullptr);
    ASSERT_FALSE(calls_.headers.empty());
    EXPECT_EQ(calls_.headers.back().timeout, c.milliseconds) << c.seconds << " s";
  }
  device::ScsiPassThroughDirect record =
      device::BuildPassThrough(device::kOpcodeReadData, 0, nullptr);
  EXPECT_EQ(backend_.Control(handle_, kIoctlScsiPassThroughDirect, &record, sizeof(record), &record,
                             sizeof(record), nullptr),
            1);
  EXPECT_EQ(calls_.headers.back().dxfer_direction, SG_DXFER_NONE);
}

// The system's own calls on files that are no SCSI generic nodes.
TEST(SgSystemCallsTest, RegularFilesOpenButAnswerNoRequest) {
  FakeSysfs sysfs;
  sysfs.AddRemovableDisk(0);
  sysfs.AddRemovableDisk(1);
  std::ofstream(sysfs.NodePath(0)) << "not a device";
  SgBackend backend(sysfs.sysfs_root().c_str(), sysfs.device_root().c_str());
  DriveBackend* previous = InstallDriveBackend(&backend);
  ASSERT_EQ(backend.DriveType("C: "), kDriveRemovable);
  const Handle handle = device::OpenVolume('C');
  ASSERT_NE(handle, kInvalidHandle);
  uint8_t buffer[8] = {};
  EXPECT_FALSE(device::ReadData(handle, 8, buffer, 8)) << "SG_IO on a regular file fails";
  EXPECT_FALSE(device::Identify(handle));
  EXPECT_EQ(backend.Close(handle), 1);
  EXPECT_EQ(device::OpenVolume('D'), kInvalidHandle) << "no node sg1";
  InstallDriveBackend(previous);
}

}  // namespace
}  // namespace oru::platform
