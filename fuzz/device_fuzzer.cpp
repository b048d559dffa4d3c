// The device exports driven against a hostile device: every reply (the control call's result, the
// reported transfer length, the bytes sent) comes from the input, either at the pass-through
// level, as the Windows driver hands it back, or through the SCSI generic backend over a fake
// sysfs tree, as SG_IO headers (statuses, residual counts, data). After each call the fuzzer
// checks what OruScanner.h promises: results in range, the name area's layout, out-parameters
// untouched by a failed call, and on success only bytes this very exchange delivered (the
// identity block, the card number, every pixel of the frame, reversed).
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "api/OruScanner.h"
#include "base/byte_order.h"
#include "base/image_geometry.h"
#include "fake_sysfs.h"
#include "platform/linux/sg_backend.h"
#include "platform/scsi_pass_through.h"
#include "platform/standin/drive_backend.h"

namespace {

using oru::platform::Handle;
using oru::platform::ScsiPassThroughDirect;

constexpr uint8_t kOpcodeReadData = 0x85;
constexpr uint8_t kOpcodeWriteData = 0x86;
constexpr uint32_t kMaxFrameLength = 37'888;
constexpr int kMaxCalls = 24;

void Check(bool promise) {
  if (!promise) std::abort();
}

// Numbers drawn from the input as libFuzzer's data provider draws them (from the end, reduced
// into the range asked for), so that inputs keep their meaning in builds without libFuzzer, where
// the seeds are replayed as a test. An input that runs out gives the low end of every range.
class InputReader {
 public:
  InputReader(const uint8_t* data, std::size_t size) : data_(data), remaining_(size) {}

  std::size_t remaining_bytes() const { return remaining_; }

  template <typename T>
  T ConsumeIntegralInRange(T min, T max) {
    const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
    uint64_t result = 0;
    for (std::size_t offset = 0;
         offset < sizeof(T) * CHAR_BIT && (range >> offset) > 0 && remaining_ != 0;
         offset += CHAR_BIT) {
      --remaining_;
      result = (result << CHAR_BIT) | data_[remaining_];
    }
    if (range != UINT64_MAX) result %= range + 1;
    return static_cast<T>(static_cast<uint64_t>(min) + result);
  }

  template <typename T>
  T ConsumeIntegral() {
    return ConsumeIntegralInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }

  bool ConsumeBool() { return (ConsumeIntegral<uint8_t>() & 1) != 0; }

 private:
  const uint8_t* data_;
  std::size_t remaining_;
};

// The fuzzer's own byte loops over whole frames: left out of the coverage instrumentation, whose
// comparison tracing would otherwise take most of the time.
#if defined(__clang__)
#define ORU_HARNESS_LOOP __attribute__((no_sanitize("coverage")))
#else
#define ORU_HARNESS_LOOP
#endif

// Whether bytes [first, last) of `bytes` all hold `value`.
ORU_HARNESS_LOOP bool AllEqual(const uint8_t* first, const uint8_t* last, uint8_t value) {
  for (; first != last; ++first) {
    if (*first != value) return false;
  }
  return true;
}

// One data read as the device answered it: whether the control call reported success, and the
// bytes it put into the buffer (exactly the reported transfer, at most the length asked). They
// stay in the library's response buffer until its next command.
struct Read {
  bool completed;
  std::span<const uint8_t> delivered;
};

// The reads since the last packet was written, so that a check sees one command's replies.
struct Exchange {
  std::vector<Read> reads;
  void Clear() { reads.clear(); }
};

// A scanner that answers each packet with the reply its command calls for, which the input then
// bends: a frame of another length, a few bytes changed, a transfer cut short, a failed call.
// Most choices fall on the plain answer, so that discovery finds scanners and captures complete.
// Reply bytes are computed where they are read, so that a frame costs no copies.
class HostileDevice {
 public:
  explicit HostileDevice(InputReader& input) : input_(input) {}

  InputReader& input() { return input_; }

  // Anything but 0 in 8: so that an input that runs out leaves a working device.
  bool Succeeds() { return input_.ConsumeIntegralInRange<int>(0, 7) != 7; }

  void Receive(const uint8_t* packet, uint32_t length) {
    position_ = 0;
    reply_bytes_ = 0;
    if (length < 8) return;
    const uint8_t code = packet[2];
    switch (code) {
      case 0x5A:
        QueueReply(code, 256, 256, 0);
        break;
      case 0x54:
        QueueReply(code, 4, 4, 0);
        break;
      case 0x24: {
        // Mostly short frames, which cost little; whole ones (the only ones a finger can be
        // found on) and any announced length besides.
        uint32_t frame_length = 0;
        switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
          case 0:
            frame_length = input_.ConsumeIntegralInRange<uint32_t>(0, 2048);
            break;
          case 1:
            frame_length = kMaxFrameLength;
            break;
          case 2:
            frame_length = input_.ConsumeIntegral<uint16_t>();
            break;
          default:
            break;
        }
        const uint8_t flag = input_.ConsumeBool() ? 0x00 : 0x5F;
        QueueReply(code, frame_length, 2 * std::min(frame_length, kMaxFrameLength), flag);
        break;
      }
      default:
        QueueReply(code, 0, 0, 0);
        break;
    }
  }

  // The next `count` reply bytes into `buffer` (a pattern past the reply's end), a few changed.
  ORU_HARNESS_LOOP void Deliver(uint8_t* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = ByteAt(position_++);
    if (count == 0) return;
    for (int change = input_.ConsumeIntegralInRange<int>(0, 3); change > 0; --change) {
      buffer[input_.ConsumeIntegralInRange<uint32_t>(0, count - 1)] =
          input_.ConsumeIntegral<uint8_t>();
    }
  }

  // The two status bytes of Identify (AA 55) and of the link requests (AA 01), maybe bent.
  void Status(uint8_t opcode, uint8_t* buffer, uint32_t count) {
    const uint8_t status[2] = {0xAA, static_cast<uint8_t>(opcode == 0x87 ? 0x55 : 0x01)};
    for (uint32_t i = 0; i < count && i < 2; ++i) buffer[i] = status[i];
    if (count > 0 && !Succeeds()) {
      buffer[input_.ConsumeIntegralInRange<uint32_t>(0, count - 1)] =
          input_.ConsumeIntegral<uint8_t>();
    }
  }

 private:
  // Data bytes: a seeded pattern, or stripes a finger could have left.
  ORU_HARNESS_LOOP uint8_t DataAt(std::size_t i) const {
    if (stripe_period_ == 0) return static_cast<uint8_t>(seed_ + i * 7);
    return (i % oru::kImageWidth) % stripe_period_ < stripe_period_ / 2 ? 40 : 220;
  }

  // The header, then (for a reply with data) a frame byte, the data, their check byte and a
  // frame byte; a pattern past the end.
  ORU_HARNESS_LOOP uint8_t ByteAt(std::size_t position) const {
    if (position < header_.size()) return header_[position];
    if (position >= reply_bytes_) return static_cast<uint8_t>(position * 13);
    const std::size_t data_position = position - header_.size() - 1;
    if (position == header_.size() || data_position == data_bytes_ + 1) return 0xF6;
    return data_position < data_bytes_ ? DataAt(data_position) : check_;
  }

  // A reply announcing `announced` data units (pixel pairs for a frame) and carrying
  // `data_bytes` bytes of data.
  ORU_HARNESS_LOOP void QueueReply(uint8_t code, uint32_t announced, std::size_t data_bytes,
                                   uint8_t flag) {
    header_ = {
        0xF6, 0x00, code, static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced),
        flag, 0x00, 0xF6};
    seed_ = input_.ConsumeIntegral<uint8_t>();
    stripe_period_ = code == 0x24 && input_.ConsumeBool()
                         ? input_.ConsumeIntegralInRange<std::size_t>(4, 16)
                         : 0;
    data_bytes_ = data_bytes;
    check_ = 0;
    for (std::size_t i = 0; i < data_bytes; ++i) check_ ^= DataAt(i);
    const bool with_data = data_bytes > 0 || code == 0x24;
    reply_bytes_ = header_.size() + (with_data ? data_bytes + 3 : 0);
  }

  InputReader& input_;
  std::array<uint8_t, 8> header_{};
  uint8_t seed_ = 0;
  std::size_t stripe_period_ = 0;
  std::size_t data_bytes_ = 0;
  uint8_t check_ = 0;
  std::size_t reply_bytes_ = 0;
  std::size_t position_ = 0;
};

// The transfer length a reply reports for a request of `length` bytes: mostly the whole request,
// sometimes less, nothing, or nonsense beyond it.
uint32_t ReportedLength(InputReader& input, uint32_t length) {
  switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 4:
      return input.ConsumeIntegralInRange<uint32_t>(0, length);
    case 5:
      return 0;
    case 6:
      return input.ConsumeIntegral<uint32_t>();
    case 7:
      return length == 0 ? 0 : length - 1;
    default:
      return length;
  }
}

// A drive backend over the hostile device, at the pass-through level: the record comes back with
// the reported transfer length, as the platform's own control hands it back.
class HostileDrives : public oru::platform::DriveBackend {
 public:
  HostileDrives(HostileDevice& device, Exchange& exchange) : device_(device), exchange_(exchange) {}

  uint32_t DriveType(const char*) override {
    return device_.input().ConsumeIntegralInRange<uint32_t>(0, 6);
  }
  Handle Open(const char*, uint32_t, uint32_t, uint32_t, uint32_t) override {
    if (!device_.Succeeds()) return oru::platform::kInvalidHandle;
    ++open_handles_;
    return next_handle_++;
  }
  int32_t Control(Handle handle, uint32_t, void* in_buffer, uint32_t in_size, void*, uint32_t,
                  uint32_t*) override {
    if (handle < kFirstHandle || handle >= next_handle_ ||
        in_size < sizeof(ScsiPassThroughDirect)) {
      return 0;
    }
    auto& record = *static_cast<ScsiPassThroughDirect*>(in_buffer);
    const uint8_t opcode = record.cdb[0];
    const uint32_t length = record.data_transfer_length;
    auto* buffer = static_cast<uint8_t*>(record.data_buffer);
    const bool completed = device_.Succeeds();
    const uint32_t reported = ReportedLength(device_.input(), length);
    record.data_transfer_length = reported;
    if (opcode == kOpcodeWriteData) {
      exchange_.Clear();
      device_.Receive(buffer, length);
    } else if (opcode == kOpcodeReadData) {
      const uint32_t delivered = std::min(reported, length);
      device_.Deliver(buffer, delivered);
      exchange_.reads.push_back({completed, std::span<const uint8_t>(buffer, delivered)});
    } else {
      device_.Status(opcode, buffer, std::min(reported, length));
    }
    return completed ? 1 : 0;
  }
  int32_t Close(Handle) override {
    --open_handles_;
    return 1;
  }
  void Sleep(uint32_t) override {}

  int open_handles() const { return open_handles_; }

 private:
  static constexpr Handle kFirstHandle = 0x100;
  HostileDevice& device_;
  Exchange& exchange_;
  Handle next_handle_ = kFirstHandle;
  int open_handles_ = 0;
};

// Node calls of the SCSI generic backend over the hostile device: statuses of the device, the
// host adapter and the driver, residual counts and the ioctl's own result from the input.
class HostileNodes : public oru::platform::SgSystemCalls {
 public:
  HostileNodes(HostileDevice& device, Exchange& exchange) : device_(device), exchange_(exchange) {}

  int Open(const char*, int) override {
    if (!device_.Succeeds()) return -1;
    ++open_handles_;
    return next_descriptor_++;
  }
  int SgIo(int, sg_io_hdr_t* header) override {
    InputReader& input = device_.input();
    const bool ioctl_failed = input.ConsumeIntegralInRange<int>(0, 15) == 15;
    const auto error = [&] { return device_.Succeeds() ? 0 : input.ConsumeIntegral<uint8_t>(); };
    header->status = error();
    header->host_status = error();
    header->driver_status = error();
    const uint32_t length = header->dxfer_len;
    int resid = 0;
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
      case 4:
        resid = static_cast<int>(input.ConsumeIntegralInRange<uint32_t>(0, length));
        break;
      case 5:
        resid = static_cast<int>(length);
        break;
      case 6:
        resid = input.ConsumeIntegral<int>();
        break;
      case 7:
        resid = 1;
        break;
      default:
        break;
    }
    header->resid = resid;
    // What the backend promises to report: the transfer less a residual that lies within it.
    const uint32_t delivered =
        resid >= 0 && static_cast<uint32_t>(resid) <= length ? length - resid : length;
    const bool completed = !ioctl_failed && header->status == 0 && header->host_status == 0 &&
                           header->driver_status == 0;
    auto* buffer = static_cast<uint8_t*>(header->dxferp);
    if (header->cmdp[0] == kOpcodeWriteData) {
      exchange_.Clear();
      device_.Receive(buffer, length);
    } else if (header->cmdp[0] == kOpcodeReadData) {
      device_.Deliver(buffer, delivered);
      exchange_.reads.push_back({completed, std::span<const uint8_t>(buffer, delivered)});
    } else if (header->dxfer_direction == SG_DXFER_FROM_DEV) {
      device_.Status(header->cmdp[0], buffer, delivered);
    }
    return ioctl_failed ? -1 : 0;
  }
  int Close(int) override {
    --open_handles_;
    return 0;
  }

  int open_handles() const { return open_handles_; }

 private:
  HostileDevice& device_;
  Exchange& exchange_;
  int next_descriptor_ = 3;
  int open_handles_ = 0;
};

// SG_IO reaches the backend's node calls; the backend's sleeps do not wait.
class QuickSgBackend : public oru::platform::SgBackend {
 public:
  using SgBackend::SgBackend;
  void Sleep(uint32_t) override {}
};

// Six candidate drives among other SCSI devices; the tree goes when the process ends.
const oru::test::FakeSysfs& Sysfs() {
  static oru::test::FakeSysfs sysfs;
  static const bool populated = [] {
    sysfs.AddFixedDisk(0);
    sysfs.AddRemovableDisk(1);
    sysfs.AddCdrom(2);
    sysfs.AddDevice(3, oru::test::FakeSysfs::kEnclosure);
    sysfs.AddRemovableDisk(4);
    sysfs.AddRemovableDisk(6);
    sysfs.AddCdrom(7);
    sysfs.AddRemovableDisk(9);
    return true;
  }();
  Check(populated);
  return sysfs;
}

// The one read a command with a reply of `used` bytes succeeds on, or null.
const Read* ReadOf(const Exchange& exchange, uint32_t used) {
  if (exchange.reads.size() != 1) return nullptr;
  const Read& read = exchange.reads[0];
  return read.completed && read.delivered.size() >= used ? &read : nullptr;
}

void CheckNames(const std::array<char, 641>& names, uint16_t found) {
  Check(found <= 5);
  for (int slot = 0; slot < 5; ++slot) {
    const char* name = names.data() + 128 * slot;
    if (slot < found) {
      Check(std::strlen(name) == 12 && std::memcmp(name, "OruScanner ", 11) == 0 &&
            name[11] == '1' + slot);
    } else {
      Check(name[0] == '\0');
    }
  }
  Check(names[640] == '#');
}

// The reads carry one byte in front of the pixels and then the pixels last first: the image holds
// them in order, and nothing past them changed.
ORU_HARNESS_LOOP void CheckFrame(const std::vector<uint8_t>& image, uint32_t length,
                                 std::span<const uint8_t> first, std::span<const uint8_t> second) {
  for (uint32_t i = 0; i < length; ++i) Check(image[i] == second[length - 1 - i]);
  for (uint32_t i = length; i < 2 * length; ++i) Check(image[i] == first[2 * length - i]);
  Check(AllEqual(image.data() + 2 * length, image.data() + image.size(), 0x42));
}

void CheckCapture(const Exchange& exchange, int32_t result, const std::vector<uint8_t>& image,
                  uint16_t flag, bool slot_open) {
  constexpr uint16_t kUntouchedFlag = 0x4242;
  const auto untouched = [&] {
    return flag == kUntouchedFlag && AllEqual(image.data(), image.data() + image.size(), 0x42);
  };
  if (!slot_open) {
    Check(result == 0 && exchange.reads.empty() && untouched());
    return;
  }
  // Header, then the pixels in two reads: each must have completed with what it is read for.
  bool read = exchange.reads.size() == 3;
  uint32_t length = 0;
  if (!exchange.reads.empty()) {
    const Read& header = exchange.reads[0];
    const bool header_read = header.completed && header.delivered.size() >= 6;
    if (header_read) length = oru::LoadBe16(&header.delivered[3]);
    if (!header_read || length > kMaxFrameLength) Check(exchange.reads.size() == 1);
  }
  if (read) {
    read = exchange.reads[0].completed && exchange.reads[0].delivered.size() >= 6 &&
           exchange.reads[1].completed &&
           exchange.reads[1].delivered.size() >= (length == 0 ? 0 : length + 1) &&
           exchange.reads[2].completed && exchange.reads[2].delivered.size() >= length;
  }
  if (!read) {
    Check(result == 0 && untouched());
    return;
  }
  Check((result == 0 || result == 1) && flag == result);
  CheckFrame(image, length, exchange.reads[1].delivered, exchange.reads[2].delivered);
}

template <typename Device>
void RunCalls(InputReader& input, Exchange& exchange, const Device& device) {
  std::array<char, 641> names;
  names.fill('#');
  const uint16_t found = OruFindDevice(names.data());
  CheckNames(names, found);
  Check(device.open_handles() == 0);
  std::array<bool, 5> open{};

  for (int call = 0; call < kMaxCalls && input.remaining_bytes() > 0; ++call) {
    const uint32_t index = input.ConsumeIntegralInRange<uint32_t>(0, 6);
    const bool good_index = index < 5;
    const bool slot_open = good_index && open[index];
    exchange.Clear();
    switch (input.ConsumeIntegralInRange<int>(0, 8)) {
      case 0: {
        const int handles = device.open_handles();
        const int32_t result = OruOpenDevice(index, 0);
        Check(result == 0 || result == -1);
        Check(result == -1 || (good_index && !slot_open));
        if (result == 0) open[index] = true;
        Check(device.open_handles() == handles + (result == 0 ? 1 : 0));
        break;
      }
      case 1: {
        const int handles = device.open_handles();
        const int32_t result = OruCloseDevice(index);
        Check(result == (slot_open ? 0 : -1));
        if (slot_open) open[index] = false;
        Check(device.open_handles() == handles - (slot_open ? 1 : 0));
        break;
      }
      case 2: {
        std::array<uint8_t, 256> identity;
        identity.fill(0x77);
        const int32_t result = OruGetID(index, identity.data());
        const Read* read = good_index ? ReadOf(exchange, 265) : nullptr;
        Check(result == (read != nullptr ? 0 : -1));
        for (int i = 0; i < 256; ++i) {
          Check(identity[i] == (read != nullptr ? read->delivered[9 + i] : 0x77));
        }
        break;
      }
      case 3: {
        std::array<uint8_t, 256> block;
        block.fill(input.ConsumeIntegral<uint8_t>());
        const int32_t result = OruSetID(index, block.data());
        Check(result == (good_index && ReadOf(exchange, 0) != nullptr ? 0 : -1));
        break;
      }
      case 4: {
        const int32_t result = OruOpenLED(index);
        Check(result == (good_index && ReadOf(exchange, 0) != nullptr ? 0 : -1));
        break;
      }
      case 5: {
        const int32_t result = OruCloseLED(index);
        Check(result == (good_index && ReadOf(exchange, 0) != nullptr ? 0 : -1));
        break;
      }
      case 6:
      case 7: {
        static std::vector<uint8_t> image(oru::kImageBytes);
        std::fill(image.begin(), image.end(), uint8_t{0x42});
        uint16_t flag = 0x4242;
        const int32_t result = OruGetImage(index, image.data(), &flag);
        CheckCapture(exchange, result, image, flag, slot_open);
        break;
      }
      default: {
        uint32_t card = 0x5EED5EED;
        OruGetCard(index, &card);
        const Read* read = slot_open ? ReadOf(exchange, 13) : nullptr;
        Check(card == (read != nullptr ? oru::LoadBe32(&read->delivered[9]) : 0x5EED5EEDu));
        break;
      }
    }
  }
  names.fill('#');
  CheckNames(names, OruFindDevice(names.data()));
  Check(device.open_handles() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  HostileDevice device(input);
  Exchange exchange;
  if (input.ConsumeBool()) {
    HostileNodes nodes(device, exchange);
    QuickSgBackend backend(Sysfs().sysfs_root().c_str(), Sysfs().device_root().c_str(), &nodes);
    oru::platform::DriveBackend* previous = oru::platform::InstallDriveBackend(&backend);
    RunCalls(input, exchange, nodes);
    oru::platform::InstallDriveBackend(previous);
  } else {
    HostileDrives drives(device, exchange);
    oru::platform::DriveBackend* previous = oru::platform::InstallDriveBackend(&drives);
    RunCalls(input, exchange, drives);
    oru::platform::InstallDriveBackend(previous);
  }
  return 0;
}
