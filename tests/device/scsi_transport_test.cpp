#include "device/scsi_transport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace oru::device {
namespace {

TEST(ScsiTransport, DataRequestRecord) {
  uint8_t buffer[4] = {};
  const ScsiPassThroughDirect record = BuildPassThrough(kOpcodeReadData, 0x01020304, buffer);
  EXPECT_EQ(record.length, sizeof(ScsiPassThroughDirect));
  EXPECT_EQ(record.target_id, 1);
  EXPECT_EQ(record.cdb_length, 10);
  EXPECT_EQ(record.data_in, 1);
  EXPECT_EQ(record.data_transfer_length, 0x01020304u);
  EXPECT_EQ(record.time_out_value, 2000u);
  EXPECT_EQ(record.data_buffer, buffer);
  EXPECT_EQ(record.sense_info_offset, sizeof(ScsiPassThroughDirect));
  const uint8_t cdb[16] = {0x85, 0, 1, 2, 3, 4, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record.cdb, cdb, 16), 0);
  EXPECT_EQ(BuildPassThrough(kOpcodeWriteData, 8, buffer).data_in, 0);
}

TEST(ScsiTransport, StatusRequestRecordTransfersTwoBytes) {
  uint8_t status[2] = {};
  for (const uint8_t opcode : {kOpcodeIdentify, kOpcodeOpenLink, kOpcodeCloseLink}) {
    const ScsiPassThroughDirect record = BuildPassThrough(opcode, 0, status);
    EXPECT_EQ(record.data_in, 1);
    EXPECT_EQ(record.data_transfer_length, 2u);
    const uint8_t cdb[16] = {opcode, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(record.cdb, cdb, 16), 0) << int{opcode};
  }
}

TEST(ScsiTransport, RootNameKeepsItsTrailingBlank) {
  char root[4];
  FormatRootName('E', root);
  EXPECT_STREQ(root, "E: ");
}

}  // namespace
}  // namespace oru::device
