#include "sim/scanner_simulator.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "base/byte_order.h"
#include "base/exclusive_or.h"
#include "base/image_geometry.h"

namespace oru::sim {
namespace {

// The pass-through record as the platform lays it out, decoded field by field from its bytes.
#if UINTPTR_MAX == 0xFFFFFFFFu
constexpr uint32_t kRecordBytes = 44;
constexpr std::size_t kDataBufferOffset = 20;
constexpr std::size_t kSenseOffsetOffset = 24;
constexpr std::size_t kCdbOffset = 28;
#else
constexpr uint32_t kRecordBytes = 56;
constexpr std::size_t kDataBufferOffset = 24;
constexpr std::size_t kSenseOffsetOffset = 32;
constexpr std::size_t kCdbOffset = 36;
#endif
constexpr std::size_t kTransferLengthOffset = 12;
constexpr uint8_t kFrame = 0xF6;

ScannerSimulator::FrontFactory g_front_factory = nullptr;

struct DecodedRecord {
  uint16_t length;
  uint8_t scsi_status, path_id, target_id, lun, cdb_length, sense_info_length, data_in;
  uint8_t alignment[3];
  uint32_t data_transfer_length;
  uint32_t time_out_value;
  uint8_t* data_buffer;
  uint32_t sense_info_offset;
  uint8_t cdb[16];
};

template <typename T>
T Field(const uint8_t* record, std::size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof(T));
  return value;
}

DecodedRecord Decode(const uint8_t* bytes) {
  DecodedRecord record{};
  record.length = Field<uint16_t>(bytes, 0);
  record.scsi_status = bytes[2];
  record.path_id = bytes[3];
  record.target_id = bytes[4];
  record.lun = bytes[5];
  record.cdb_length = bytes[6];
  record.sense_info_length = bytes[7];
  record.data_in = bytes[8];
  std::memcpy(record.alignment, bytes + 9, 3);
  record.data_transfer_length = Field<uint32_t>(bytes, kTransferLengthOffset);
  record.time_out_value = Field<uint32_t>(bytes, 16);
  record.data_buffer = Field<uint8_t*>(bytes, kDataBufferOffset);
  record.sense_info_offset = Field<uint32_t>(bytes, kSenseOffsetOffset);
  std::memcpy(record.cdb, bytes + kCdbOffset, 16);
  return record;
}

// Logs keep their most recent entries only, so that a long polling loop does not grow them
// without bound.
constexpr std::size_t kLogLimit = 8192;

template <typename Entry>
void AppendToLog(std::vector<Entry>& log, Entry entry) {
  if (log.size() >= kLogLimit) log.erase(log.begin(), log.begin() + kLogLimit / 2);
  log.push_back(std::move(entry));
}

std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

class FieldChecker {
 public:
  explicit FieldChecker(std::vector<std::string>& errors, std::string context)
      : errors_(errors), context_(std::move(context)) {}
  void Expect(const char* field, uint64_t actual, uint64_t expected) {
    if (actual != expected) {
      errors_.push_back(context_ + ": " + field + " is " + Hex(static_cast<uint32_t>(actual)) +
                        ", expected " + Hex(static_cast<uint32_t>(expected)));
    }
  }

 private:
  std::vector<std::string>& errors_;
  std::string context_;
};

}  // namespace

SimulatedScanner::SimulatedScanner() : identity(256, 0) {
  SetFrames({std::vector<uint8_t>(kImageBytes, 255)});
}

void SimulatedScanner::SetFrames(std::vector<std::vector<uint8_t>> frames) {
  auto list = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(frames));
  auto next = std::make_shared<std::size_t>(0);
  frame_source_ = [list, next]() {
    if (list->empty()) return std::vector<uint8_t>();
    const std::size_t index = std::min(*next, list->size() - 1);
    ++*next;
    return (*list)[index];
  };
}

void SimulatedScanner::SetFrameSource(FrameSource source) { frame_source_ = std::move(source); }

void SimulatedScanner::Error(std::string message) { protocol_errors.push_back(std::move(message)); }

void SimulatedScanner::QueueReply(uint8_t code, const std::vector<uint8_t>& data,
                                  bool with_data_frame) {
  const auto length = static_cast<uint16_t>(data.size());
  reply_ = {kFrame, 0x00, code, 0x00, 0x00, 0x00, 0x00, kFrame};
  StoreBe16(&reply_[3], length);
  if (with_data_frame) {
    reply_.push_back(kFrame);
    reply_.insert(reply_.end(), data.begin(), data.end());
    reply_.push_back(ExclusiveOr(data));
    reply_.push_back(kFrame);
  }
  reply_position_ = 0;
  expected_reads_ = {static_cast<uint32_t>(reply_.size())};
}

void SimulatedScanner::QueueCapture() {
  ++captures;
  std::vector<uint8_t> pixels = frame_source_ ? frame_source_() : std::vector<uint8_t>();
  const auto length = static_cast<uint16_t>(pixels.size() / 2);
  const uint16_t announced = faults.announced_frame_length.value_or(length);
  reply_ = {kFrame, 0x00, 0x24, 0x00, 0x00, device_flag, 0x00, kFrame};
  StoreBe16(&reply_[3], announced);
  // One byte in front, the pixels last first, two bytes behind.
  reply_.push_back(kFrame);
  for (std::size_t i = 0; i < 2u * length; ++i) reply_.push_back(pixels[2u * length - 1 - i]);
  reply_.push_back(ExclusiveOr(std::span<const uint8_t>(pixels.data(), 2u * length)));
  reply_.push_back(kFrame);
  reply_position_ = 0;
  expected_reads_ = {8, static_cast<uint32_t>(announced) + 1, static_cast<uint32_t>(announced) + 2};
}

void SimulatedScanner::ReceiveWrite(const uint8_t* data, uint32_t length) {
  requests.back().data.assign(data, data + length);
  if (length < 8) {
    Error("packet of " + std::to_string(length) + " bytes");
    return;
  }
  const uint8_t code = data[2];
  AppendToLog(commands, code);
  const std::string context = "packet " + Hex(code);
  FieldChecker check(protocol_errors, context);
  check.Expect("frame start", data[0], kFrame);
  check.Expect("byte 1", data[1], 0);
  check.Expect("check byte", data[6], ExclusiveOr(std::span<const uint8_t>(data + 1, 5)));
  check.Expect("frame end", data[7], kFrame);
  const uint16_t block_length = LoadBe16(data + 3);
  const uint8_t parameter = data[5];
  if (!reply_.empty() && pending_reply_bytes() != 0) {
    Error(context + ": sent while " + std::to_string(pending_reply_bytes()) +
          " reply bytes were unread");
  }
  switch (code) {
    case 0x5A:
      check.Expect("length", length, 8);
      check.Expect("data length", block_length, 0);
      check.Expect("parameter", parameter, 0);
      QueueReply(code, identity, true);
      if (faults.wrong_probe_header) StoreBe16(&reply_[3], 0x0080);
      break;
    case 0x5B: {
      check.Expect("length", length, 267);
      check.Expect("data length", block_length, 256);
      check.Expect("parameter", parameter, 0);
      if (length == 267) {
        check.Expect("data frame start", data[8], kFrame);
        check.Expect("data check byte", data[265],
                     ExclusiveOr(std::span<const uint8_t>(data + 9, 256)));
        check.Expect("data frame end", data[266], kFrame);
        identity.assign(data + 9, data + 265);
      }
      QueueReply(code, {}, false);
      break;
    }
    case 0x5E:
    case 0x5F:
      check.Expect("length", length, 8);
      check.Expect("data length", block_length, 0);
      check.Expect("parameter", parameter, 0);
      led_on = code == 0x5E;
      QueueReply(code, {}, false);
      break;
    case 0x54: {
      check.Expect("length", length, 8);
      check.Expect("data length", block_length, 0);
      check.Expect("parameter", parameter, 0);
      std::vector<uint8_t> number(4);
      StoreBe32(number.data(), card_number);
      QueueReply(code, number, true);
      break;
    }
    case 0x24:
      check.Expect("length", length, 8);
      check.Expect("data length", block_length, 0);
      check.Expect("parameter", parameter, 1);
      QueueCapture();
      break;
    default:
      Error(context + ": unknown command");
      reply_.clear();
      reply_position_ = 0;
      expected_reads_.clear();
  }
  if (faults.short_reply && reply_.size() > *faults.short_reply) reply_.resize(*faults.short_reply);
  if (faults.short_transfer && reply_.size() > *faults.short_transfer) {
    reply_.resize(*faults.short_transfer);
  }
}

CommandOutcome SimulatedScanner::ServeRead(uint8_t* buffer, uint32_t length) {
  if (expected_reads_.empty()) {
    Error("read of " + std::to_string(length) + " bytes with no reply pending");
    return {false, 0};
  }
  const uint32_t expected = expected_reads_.front();
  expected_reads_.erase(expected_reads_.begin());
  if (length != expected) {
    Error("read of " + std::to_string(length) + " bytes, expected " + std::to_string(expected));
  }
  if (faults.fail_reads) return {false, 0};
  const std::size_t available = pending_reply_bytes();
  const std::size_t served = std::min<std::size_t>(available, length);
  std::copy_n(reply_.begin() + static_cast<std::ptrdiff_t>(reply_position_), served, buffer);
  reply_position_ += served;
  const auto transferred = static_cast<uint32_t>(served);
  return {served == length || faults.short_transfer.has_value(), transferred};
}

ScannerSimulator::ScannerSimulator() : previous_(platform::InstallDriveBackend(this)) {
  if (g_front_factory != nullptr) {
    front_ = g_front_factory(*this);
    platform::InstallDriveBackend(front_.get());
  }
}

ScannerSimulator::~ScannerSimulator() { platform::InstallDriveBackend(previous_); }

SimulatedScanner& ScannerSimulator::AttachScanner(char letter, uint32_t drive_type) {
  Drive& drive = drives_[letter];
  drive.type = drive_type;
  drive.scanner = std::make_unique<SimulatedScanner>();
  return *drive.scanner;
}

void ScannerSimulator::AttachDisc(char letter) {
  drives_[letter] = Drive{platform::kDriveCdrom, nullptr};
}

void ScannerSimulator::AttachFixedDisk(char letter) {
  drives_[letter] = Drive{platform::kDriveFixed, nullptr};
}

void ScannerSimulator::Detach(char letter) {
  drives_.erase(letter);
  std::erase_if(handles_, [letter](const auto& entry) { return entry.second == letter; });
}

uint32_t ScannerSimulator::DriveTypeOf(char letter) const {
  const auto found = drives_.find(letter);
  return found == drives_.end() ? platform::kDriveNoRootDir : found->second.type;
}

void ScannerSimulator::SetFrontFactory(FrontFactory factory) { g_front_factory = factory; }

SimulatedScanner* ScannerSimulator::Scanner(char letter) {
  const auto found = drives_.find(letter);
  return found == drives_.end() ? nullptr : found->second.scanner.get();
}

std::vector<std::string> ScannerSimulator::AllProtocolErrors() const {
  std::vector<std::string> errors = platform_errors_;
  for (const auto& [letter, drive] : drives_) {
    if (!drive.scanner) continue;
    for (const std::string& error : drive.scanner->protocol_errors) {
      errors.push_back(std::string(1, letter) + ": " + error);
    }
  }
  return errors;
}

std::optional<char> ScannerSimulator::LetterOfRoot(const char* root_name) {
  if (root_name == nullptr || std::strlen(root_name) != 3 || root_name[1] != ':' ||
      root_name[2] != ' ') {
    return std::nullopt;
  }
  return root_name[0];
}

uint32_t ScannerSimulator::DriveType(const char* root_name) {
  queried_roots_.emplace_back(root_name != nullptr ? root_name : "");
  const auto letter = LetterOfRoot(root_name);
  if (!letter) {
    platform_errors_.push_back("drive type of malformed root name");
    return platform::kDriveNoRootDir;
  }
  return DriveTypeOf(*letter);
}

platform::Handle ScannerSimulator::Open(const char* path, uint32_t desired_access,
                                        uint32_t share_mode, uint32_t creation_disposition,
                                        uint32_t flags_and_attributes) {
  const std::string text = path != nullptr ? path : "";
  opened_paths_.push_back(text);
  FieldChecker check(platform_errors_, "open " + text);
  check.Expect("access", desired_access, platform::kGenericRead | platform::kGenericWrite);
  check.Expect("sharing", share_mode, platform::kFileShareRead | platform::kFileShareWrite);
  check.Expect("disposition", creation_disposition, platform::kOpenExisting);
  check.Expect("attributes", flags_and_attributes, platform::kFileAttributeNormal);
  if (text.size() != 7 || text.compare(0, 4, "\\\\.\\") != 0) return platform::kInvalidHandle;
  const auto letter = LetterOfRoot(text.c_str() + 4);
  if (!letter) return platform::kInvalidHandle;
  const auto found = drives_.find(*letter);
  if (found == drives_.end()) return platform::kInvalidHandle;
  if (found->second.scanner && found->second.scanner->faults.unplugged) {
    return platform::kInvalidHandle;
  }
  const platform::Handle handle = next_handle_;
  next_handle_ += 4;
  handles_[handle] = *letter;
  return handle;
}

SimulatedScanner* ScannerSimulator::ScannerOfHandle(platform::Handle handle) {
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return nullptr;
  return drives_.at(open->second).scanner.get();  // null for a disc or a disk
}

int32_t ScannerSimulator::Control(platform::Handle handle, uint32_t control_code, void* in_buffer,
                                  uint32_t in_size, void* out_buffer, uint32_t out_size,
                                  uint32_t* bytes_returned) {
  SimulatedScanner* scanner = ScannerOfHandle(handle);
  if (scanner == nullptr) return 0;  // not open, or a disc or a disk: no vendor commands
  FieldChecker call(scanner->protocol_errors, "control call");
  call.Expect("control code", control_code, platform::kIoctlScsiPassThroughDirect);
  call.Expect("input size", in_size, kRecordBytes);
  call.Expect("output size", out_size, kRecordBytes);
  call.Expect("same buffer", in_buffer == out_buffer, 1);
  if (in_buffer == nullptr || in_size < kRecordBytes) return 0;
  const DecodedRecord record = Decode(static_cast<const uint8_t*>(in_buffer));
  FieldChecker check(scanner->protocol_errors, "opcode " + Hex(record.cdb[0]));
  check.Expect("Length", record.length, kRecordBytes);
  check.Expect("ScsiStatus", record.scsi_status, 0);
  check.Expect("PathId", record.path_id, 0);
  check.Expect("TargetId", record.target_id, 1);
  check.Expect("Lun", record.lun, 0);
  check.Expect("CdbLength", record.cdb_length, 10);
  check.Expect("SenseInfoLength", record.sense_info_length, 0);
  for (const uint8_t byte : record.alignment) check.Expect("alignment", byte, 0);
  check.Expect("TimeOutValue", record.time_out_value, 2000);
  check.Expect("SenseInfoOffset", record.sense_info_offset, kRecordBytes);
  if (bytes_returned != nullptr) *bytes_returned = kRecordBytes;
  // The whole CDB field goes on, so that its unused bytes are checked as well.
  const CommandOutcome outcome = Execute(handle, record.cdb, sizeof(record.cdb), record.data_in,
                                         record.data_buffer, record.data_transfer_length);
  if (out_buffer != nullptr && out_size >= kRecordBytes) {
    std::memcpy(static_cast<uint8_t*>(out_buffer) + kTransferLengthOffset, &outcome.transferred,
                sizeof(outcome.transferred));
  }
  return outcome.completed ? 1 : 0;
}

CommandOutcome ScannerSimulator::Execute(platform::Handle handle, const uint8_t* cdb,
                                         std::size_t cdb_length, uint8_t data_in, uint8_t* buffer,
                                         uint32_t length) {
  constexpr CommandOutcome kFailed{false, 0};
  SimulatedScanner* found = ScannerOfHandle(handle);
  if (found == nullptr) return kFailed;
  SimulatedScanner& scanner = *found;
  if (cdb == nullptr || cdb_length < 10) {
    scanner.Error("command block of " + std::to_string(cdb == nullptr ? 0 : cdb_length) + " bytes");
    return kFailed;
  }
  const uint8_t opcode = cdb[0];
  const bool data_opcode = opcode == 0x85 || opcode == 0x86;
  FieldChecker check(scanner.protocol_errors, "opcode " + Hex(opcode));
  check.Expect("DataIn", data_in, opcode == 0x86 ? kDataOut : kDataIn);
  check.Expect("DataTransferLength", length, data_opcode ? length : 2);
  check.Expect("Cdb[1]", cdb[1], 0);
  if (data_opcode) {
    check.Expect("Cdb[2..5]", LoadBe32(cdb + 2), length);
  } else {
    for (int i = 2; i <= 4; ++i) check.Expect("Cdb[2..4]", cdb[i], 0);
    check.Expect("Cdb[5]", cdb[5], 2);
  }
  check.Expect("Cdb[6]", cdb[6], 0);
  check.Expect("Cdb[7]", cdb[7], 2);
  for (std::size_t i = 8; i < cdb_length; ++i) check.Expect("Cdb[8..15]", cdb[i], 0);
  AppendToLog(scanner.requests, ReceivedRequest{opcode, length, {}});
  if (scanner.faults.unplugged || buffer == nullptr) return kFailed;

  uint8_t* data = buffer;
  const auto status = [&](uint8_t second) {
    if (data[0] != 0 || data[1] != 0) scanner.Error("status area not cleared");
    data[0] = 0xAA;
    data[1] = second;
    return CommandOutcome{true, 2};
  };
  switch (opcode) {
    case 0x86:
      scanner.ReceiveWrite(data, length);
      return {true, length};
    case 0x85:
      return scanner.ServeRead(data, length);
    case 0x87:
      return status(scanner.faults.wrong_identify_status ? 0x00 : 0x55);
    case 0x88:
      if (scanner.link_open) scanner.Error("link opened twice");
      scanner.link_open = !scanner.faults.fail_open_link;
      return status(scanner.faults.fail_open_link ? 0x00 : 0x01);
    case 0x89:
      if (!scanner.link_open) scanner.Error("link closed while not open");
      scanner.link_open = false;
      return status(scanner.faults.fail_close_link ? 0x00 : 0x01);
    default:
      scanner.Error("unknown opcode " + Hex(opcode));
      return kFailed;
  }
}

int32_t ScannerSimulator::Close(platform::Handle handle) {
  if (handles_.erase(handle) == 0) {
    platform_errors_.push_back("close of a handle that is not open");
    return 0;
  }
  return 1;
}

void ScannerSimulator::Sleep(uint32_t milliseconds) { AppendToLog(sleeps_, milliseconds); }

}  // namespace oru::sim
