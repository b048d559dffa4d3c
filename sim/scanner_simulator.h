// A scanner simulator behind the stand-in platform: drives on letters (scanners, a CD-ROM drive
// holding a disc that is no scanner, fixed disks) and, for each scanner, a strict device that
// decodes every pass-through record it receives and records every field that differs from what
// the device expects, so that tests can assert a clean exchange byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/standin/drive_backend.h"

namespace oru::sim {

// Frames as the sensor sees them, in image order (row 0 first); the device sends them reversed.
using FrameSource = std::function<std::vector<uint8_t>()>;

struct ScannerFaults {
  bool unplugged = false;               // opening fails, every request fails
  bool fail_reads = false;              // every data read reports failure
  std::optional<uint32_t> short_reply;  // a reply stops after this many bytes: reads past it fail
  // A reply stops after this many bytes, but reads past it complete with good status and report
  // the shorter transfer, as a device or driver that underruns without an error does.
  std::optional<uint32_t> short_transfer;
  bool wrong_identify_status = false;  // Identify answers AA 00
  bool wrong_probe_header = false;     // the identity reply announces 128 data bytes, sends 256
  std::optional<uint16_t> announced_frame_length;  // capture header length, whatever is sent
  bool fail_open_link = false;
  bool fail_close_link = false;
};

// What the device made of one command: whether it completed with good status, and how many bytes
// of the transfer buffer it filled or took.
struct CommandOutcome {
  bool completed;
  uint32_t transferred;
};

// One decoded request as the device received it.
struct ReceivedRequest {
  uint8_t opcode;
  uint32_t length;
  std::vector<uint8_t> data;  // the bytes written (data-out requests only)
};

class SimulatedScanner {
 public:
  SimulatedScanner();

  std::vector<uint8_t> identity;  // 256 bytes, kept across sessions
  bool led_on = false;
  uint32_t card_number = 0;
  uint8_t device_flag = 0x5F;  // capture header byte 5: 0x5F asks for the darkness check
  ScannerFaults faults;

  // Frames served by successive captures: the list in order, then its last frame again.
  void SetFrames(std::vector<std::vector<uint8_t>> frames);
  void SetFrameSource(FrameSource source);

  // What the device received (the most recent 8,192 requests and commands), and every way it
  // differed from what the device expects.
  std::vector<ReceivedRequest> requests;
  std::vector<std::string> protocol_errors;
  std::vector<uint8_t> commands;  // command codes of the packets received, in order
  int captures = 0;
  bool link_open = false;

  // The reply bytes not yet read.
  std::size_t pending_reply_bytes() const { return reply_.size() - reply_position_; }

 private:
  friend class ScannerSimulator;

  void ReceiveWrite(const uint8_t* data, uint32_t length);
  CommandOutcome ServeRead(uint8_t* buffer, uint32_t length);
  void Error(std::string message);
  void QueueReply(uint8_t code, const std::vector<uint8_t>& data, bool with_data_frame);
  void QueueCapture();

  FrameSource frame_source_;
  std::vector<uint8_t> reply_;
  std::size_t reply_position_ = 0;
  std::vector<uint32_t> expected_reads_;
};

class ScannerSimulator : public platform::DriveBackend {
 public:
  // A platform backend built around a simulator, installed in front of it.
  using FrontFactory = std::unique_ptr<platform::DriveBackend> (*)(ScannerSimulator& simulator);

  // Request directions as a pass-through request states them.
  static constexpr uint8_t kDataOut = 0;
  static constexpr uint8_t kDataIn = 1;

  // Installs itself as the stand-in's drive backend, or the front the factory set by
  // SetFrontFactory builds around it; the destructor puts the previous backend back.
  ScannerSimulator();
  ~ScannerSimulator() override;
  ScannerSimulator(const ScannerSimulator&) = delete;
  ScannerSimulator& operator=(const ScannerSimulator&) = delete;

  SimulatedScanner& AttachScanner(char letter, uint32_t drive_type = platform::kDriveRemovable);
  // A CD-ROM drive holding a disc: it opens, but answers no scanner command.
  void AttachDisc(char letter);
  void AttachFixedDisk(char letter);
  void Detach(char letter);
  SimulatedScanner* Scanner(char letter);
  // The type of the drive on `letter` (kDriveNoRootDir when none), without recording a query.
  uint32_t DriveTypeOf(char letter) const;

  // While a factory is set, every simulator created sits behind the backend it builds: tests of
  // a platform backend run unchanged device tests through it. nullptr for none.
  static void SetFrontFactory(FrontFactory factory);
  platform::DriveBackend* Front() const { return front_.get(); }

  // Protocol errors of every scanner and of the platform calls themselves.
  std::vector<std::string> AllProtocolErrors() const;
  int OpenHandleCount() const { return static_cast<int>(handles_.size()); }
  const std::vector<std::string>& OpenedPaths() const { return opened_paths_; }
  const std::vector<std::string>& QueriedRoots() const { return queried_roots_; }
  const std::vector<uint32_t>& Sleeps() const { return sleeps_; }

  uint32_t DriveType(const char* root_name) override;
  platform::Handle Open(const char* path, uint32_t desired_access, uint32_t share_mode,
                        uint32_t creation_disposition, uint32_t flags_and_attributes) override;
  int32_t Control(platform::Handle handle, uint32_t control_code, void* in_buffer, uint32_t in_size,
                  void* out_buffer, uint32_t out_size, uint32_t* bytes_returned) override;
  int32_t Close(platform::Handle handle) override;
  void Sleep(uint32_t milliseconds) override;

  // One SCSI command on an open handle, as any pass-through mechanism carries it: the command
  // block of `cdb_length` bytes, the direction (kDataOut, kDataIn, or whatever the request
  // stated) and the transfer buffer of `length` bytes. Control decodes a pass-through record,
  // calls this and reports the transferred length in the record, as the platform does.
  CommandOutcome Execute(platform::Handle handle, const uint8_t* cdb, std::size_t cdb_length,
                         uint8_t data_in, uint8_t* buffer, uint32_t length);

 private:
  struct Drive {
    uint32_t type;
    std::unique_ptr<SimulatedScanner> scanner;  // null for a disc or a fixed disk
  };

  static std::optional<char> LetterOfRoot(const char* root_name);
  SimulatedScanner* ScannerOfHandle(platform::Handle handle);

  platform::DriveBackend* previous_;
  std::map<char, Drive> drives_;
  std::map<platform::Handle, char> handles_;
  platform::Handle next_handle_ = 0x100;
  std::vector<std::string> platform_errors_;
  std::vector<std::string> opened_paths_;
  std::vector<std::string> queried_roots_;
  std::vector<uint32_t> sleeps_;
  std::unique_ptr<platform::DriveBackend> front_;  // last: destroyed while the drives exist
};

}  // namespace oru::sim
