// The platform's SCSI_PASS_THROUGH_DIRECT record: 44 bytes on 32-bit builds; 64-bit builds use
// the natural layout with a pointer-sized data buffer field, as the platform itself does. The
// device code builds it; platform backends other than the real one decode it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oru::platform {

struct ScsiPassThroughDirect {
  uint16_t length;
  uint8_t scsi_status;
  uint8_t path_id;
  uint8_t target_id;
  uint8_t lun;
  uint8_t cdb_length;
  uint8_t sense_info_length;
  uint8_t data_in;
  uint32_t data_transfer_length;
  uint32_t time_out_value;
  void* data_buffer;
  uint32_t sense_info_offset;
  uint8_t cdb[16];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ScsiPassThroughDirect) == 44);
static_assert(offsetof(ScsiPassThroughDirect, data_transfer_length) == 12);
static_assert(offsetof(ScsiPassThroughDirect, time_out_value) == 16);
static_assert(offsetof(ScsiPassThroughDirect, data_buffer) == 20);
static_assert(offsetof(ScsiPassThroughDirect, sense_info_offset) == 24);
static_assert(offsetof(ScsiPassThroughDirect, cdb) == 28);
#else
static_assert(offsetof(ScsiPassThroughDirect, data_buffer) == 24);
static_assert(offsetof(ScsiPassThroughDirect, sense_info_offset) == 32);
static_assert(offsetof(ScsiPassThroughDirect, cdb) == 36);
#endif
static_assert(offsetof(ScsiPassThroughDirect, length) == 0);
static_assert(offsetof(ScsiPassThroughDirect, scsi_status) == 2);
static_assert(offsetof(ScsiPassThroughDirect, path_id) == 3);
static_assert(offsetof(ScsiPassThroughDirect, target_id) == 4);
static_assert(offsetof(ScsiPassThroughDirect, lun) == 5);
static_assert(offsetof(ScsiPassThroughDirect, cdb_length) == 6);
static_assert(offsetof(ScsiPassThroughDirect, sense_info_length) == 7);
static_assert(offsetof(ScsiPassThroughDirect, data_in) == 8);

}  // namespace oru::platform
