/* Control of the built-in simulator: drives, frames, faults and the state of its scanners. An extra
 * of the Linux library (never part of the Windows module); like the exports, these run on the
 * caller's thread and must not overlap another call into the library. */
#ifndef ORU_SIMULATOR_H_
#define ORU_SIMULATOR_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

/* The calls below shape the simulator that OruUseSimulator put in place: drives on letters 'A'..'Z'
 * (discovery looks at 'C'..'Z'). Each returns -1 when the devices are not simulated. */

#define ORU_SIM_SCANNER 1       /* a scanner on a removable drive */
#define ORU_SIM_SCANNER_CDROM 2 /* a scanner presenting itself as a CD-ROM drive */
#define ORU_SIM_DISC 3          /* a CD-ROM drive with a disc: opens, answers no scanner command */
#define ORU_SIM_FIXED_DISK 4    /* a fixed disk: never opened by discovery */

/* Attaches a drive of `kind` on `letter`, replacing what was there (a new scanner starts with a
 * zero identity block, the LED off, card number 0 and a white frame): 0, or -1 for a bad
 * argument. */
ORU_API int32_t ORU_CALL OruSimulatorAttach(char letter, int32_t kind);

/* Removes the drive on `letter`, if any, and the handles open on it: 0, or -1 for a bad letter. */
ORU_API int32_t ORU_CALL OruSimulatorDetach(char letter);

/* The frames the scanner on `letter` serves to successive captures: `count` images one after
 * another (count x 75,776 bytes, in image order), then the last one again. 0, or -1 when there is
 * no scanner on the letter, `count` is 0 or `frames` is null. */
ORU_API int32_t ORU_CALL OruSimulatorSetFrames(char letter, const uint8_t* frames, uint32_t count);

/* value != 0: opening and every request fail */
#define ORU_SIM_FAULT_UNPLUGGED 1
/* value != 0: every data read fails */
#define ORU_SIM_FAULT_FAIL_READS 2
/* value >= 0: replies stop after that many bytes */
#define ORU_SIM_FAULT_SHORT_REPLY 3
/* value != 0: the identify reply has a bad status */
#define ORU_SIM_FAULT_WRONG_IDENTIFY_STATUS 4
/* value != 0: the identity reply announces 128 bytes */
#define ORU_SIM_FAULT_WRONG_PROBE_HEADER 5
/* value >= 0: capture header length, 0..65535 */
#define ORU_SIM_FAULT_ANNOUNCED_FRAME_LENGTH 6
/* value != 0: opening the link fails */
#define ORU_SIM_FAULT_FAIL_OPEN_LINK 7
/* value != 0: closing the link fails */
#define ORU_SIM_FAULT_FAIL_CLOSE_LINK 8
/* value >= 0: replies stop after that many bytes, yet reads past it complete with good status
 * and report the shorter transfer */
#define ORU_SIM_FAULT_SHORT_TRANSFER 9

/* Sets or (value 0, or below 0 for the counted faults) clears a fault of the scanner on `letter`:
 * 0, or -1 for no scanner, an unknown fault or a value out of range. */
ORU_API int32_t ORU_CALL OruSimulatorSetFault(char letter, int32_t fault, int64_t value);

/* Sets the card number the scanner on `letter` reports: 0, or -1 when there is no scanner. */
ORU_API int32_t ORU_CALL OruSimulatorSetCard(char letter, uint32_t cardNumber);

/* Sets or reads the scanner's 256-byte identity block, kept across sessions: 0, or -1 when there
 * is no scanner on `letter` or the block pointer is null. */
ORU_API int32_t ORU_CALL OruSimulatorSetIdentity(char letter, const uint8_t* block);
ORU_API int32_t ORU_CALL OruSimulatorGetIdentity(char letter, uint8_t* block);

typedef struct OruSimulatedScannerState {
  int32_t ledOn;          /* 1 while the LED is switched on */
  int32_t linkOpen;       /* 1 while the device holds an open session */
  uint32_t cardNumber;    /* the card number it reports */
  int32_t captures;       /* frames served so far */
  int32_t protocolErrors; /* requests that differed from what the device expects */
} OruSimulatedScannerState;

/* Reads the state of the scanner on `letter`: 0, or -1 when there is none or `state` is null. */
ORU_API int32_t ORU_CALL OruSimulatorGetState(char letter, OruSimulatedScannerState* state);

/* The protocol errors of every scanner and of the platform calls, one a line, as NUL-terminated
 * text cut to `size` bytes (nothing is written for a size of 0 or a null buffer). Returns the
 * length of the whole text without its terminator. */
ORU_API int32_t ORU_CALL OruSimulatorProtocolErrors(char* buffer, uint32_t size);

/* The number of device handles open on the simulator's drives. */
ORU_API int32_t ORU_CALL OruSimulatorOpenHandles(void);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_SIMULATOR_H_ */
