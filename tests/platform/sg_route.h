// The SCSI generic backend in front of the scanner simulator: a fake sysfs tree mirrors the
// simulator's drives (the drive on letter L is node sgN with N = L - 'C'), and the backend's
// node calls reach the simulator, which executes each SG_IO request's command. Every header
// the backend issues is checked and kept.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "fake_sysfs.h"
#include "platform/linux/sg_backend.h"
#include "sim/scanner_simulator.h"

namespace oru::test {

// One SG_IO request as the backend issued it.
struct IssuedRequest {
  int interface_id;
  int direction;
  std::vector<uint8_t> cdb;
  unsigned int length;
  unsigned int time_out_ms;
  int resid = 0;             // the residual count the driver reported
  unsigned char status = 0;  // the SCSI status the driver reported
};

class SgRoute : public platform::DriveBackend {
 public:
  explicit SgRoute(sim::ScannerSimulator& simulator);

  // A ScannerSimulator::FrontFactory.
  static std::unique_ptr<platform::DriveBackend> Make(sim::ScannerSimulator& simulator);
  // The route in front of `simulator`, which must have been made with Make.
  static SgRoute& Of(sim::ScannerSimulator& simulator);

  // Opening the node of the simulator's drive on `letter` fails: the user may not open it, or
  // the node went away after the drive list was taken.
  void DenyAccess(char letter) { denied_.insert(letter); }
  void RemoveNode(char letter) { removed_.insert(letter); }
  // The drive's sysfs entry is left dangling, as when a device goes while the list is taken.
  void VanishFromSysfs(char letter) { vanished_.insert(letter); }

  const std::vector<IssuedRequest>& requests() const { return requests_; }
  std::vector<int> open_flags() const { return open_flags_; }

  // A discovery scan (the query for "C: ") first mirrors the simulator's drives into sysfs; every
  // query is also shown to the simulator, which records it.
  uint32_t DriveType(const char* root_name) override;
  platform::Handle Open(const char* path, uint32_t desired_access, uint32_t share_mode,
                        uint32_t creation_disposition, uint32_t flags_and_attributes) override;
  int32_t Control(platform::Handle handle, uint32_t control_code, void* in_buffer, uint32_t in_size,
                  void* out_buffer, uint32_t out_size, uint32_t* bytes_returned) override;
  int32_t Close(platform::Handle handle) override;
  void Sleep(uint32_t milliseconds) override { simulator_.Sleep(milliseconds); }

 private:
  class NodeCalls : public platform::SgSystemCalls {
   public:
    explicit NodeCalls(SgRoute& route) : route_(route) {}
    int Open(const char* path, int flags) override;
    int SgIo(int descriptor, sg_io_hdr_t* header) override;
    int Close(int descriptor) override;

   private:
    SgRoute& route_;
  };

  void MirrorDrives();

  sim::ScannerSimulator& simulator_;
  FakeSysfs sysfs_;
  NodeCalls calls_;
  platform::SgBackend backend_;
  std::set<char> denied_, removed_, vanished_;
  std::vector<IssuedRequest> requests_;
  std::vector<int> open_flags_;
};

}  // namespace oru::test
