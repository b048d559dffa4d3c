/* Extras of the Linux library beside the 19 exports, for tools, tests and language bindings. They
 * are not part of the Windows module and its fixed ordinals. Like the exports, they run on the
 * caller's thread and must not overlap another call into the library. */
#ifndef ORU_EXTRAS_H_
#define ORU_EXTRAS_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

/* The similarity score of `candidate` against `reference` (256-byte templates) that OruMatch
 * compares with a level's threshold: mode 0 is the full score, mode 1 the quick screen of a
 * gallery search. maxRotation as in OruMatch (low 16 bits). Returns the score (0 when either
 * template's count byte is 0 or above 42), -1 for another mode, -2 for a null template. Uses the
 * same process-wide buffers as the matching exports. */
ORU_API int32_t ORU_CALL OruScoreTemplates(const uint8_t* reference, const uint8_t* candidate,
                                           int32_t maxRotation, int32_t mode);

/* Devices: by default the library drives the system's SCSI generic devices. Switch between them
 * and the built-in simulator before OruFindDevice; a device opened on one stops answering on the
 * other (its commands fail, OruCloseDevice still empties the slot). */

/* Replaces the devices by a fresh simulator: a fixed disk on C and `scanners` simulated scanners
 * on the drive letters from E on, with card numbers 1, 2, ... and blank frames. 0; -1 when
 * `scanners` exceeds 22 (the letters E to Z), which changes nothing, or when the simulator cannot
 * be made, which leaves the system's devices in use. */
ORU_API int32_t ORU_CALL OruUseSimulator(uint16_t scanners);

/* Back to the system's SCSI generic devices (the simulator, if any, is dropped). */
ORU_API void ORU_CALL OruUseSystemDevices(void);

/* ---- Scores and simulator control for bindings and tools ---- */

/* The version of the entries below: grows by one whenever entries are added. */
ORU_API int32_t ORU_CALL OruExtrasVersion(void);

/* The score a candidate must reach at a security level (low 16 bits, signed), as OruMatch uses. */
ORU_API int32_t ORU_CALL OruLevelThreshold(int32_t level);

/* Writes into scores[0..count-1] the score by which OruMatchNEx ranks each of `count` gallery
 * templates (stride 256 bytes) against `probe`: 0 for an unusable entry, and below 20 for an
 * entry the quick screen stops. Returns 0; -1 when the probe is unusable (every score is then
 * 0); -2 for a null pointer. OruMatchNEx returns the lowest index of the highest score when that
 * score reaches the level's threshold. */
ORU_API int32_t ORU_CALL OruMatchNScores(const uint8_t* probe, const uint8_t* gallery,
                                         uint32_t count, int32_t maxRotation, uint16_t* scores);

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

#define ORU_SIM_FAULT_UNPLUGGED 1   /* value != 0: opening and every request fail */
#define ORU_SIM_FAULT_FAIL_READS 2  /* value != 0: every data read fails */
#define ORU_SIM_FAULT_SHORT_REPLY 3 /* value >= 0: replies stop after that many bytes */
#define ORU_SIM_FAULT_WRONG_IDENTIFY_STATUS            \
  4 /* value != 0: the identify reply has a bad status \
     */
#define ORU_SIM_FAULT_WRONG_PROBE_HEADER                  \
  5 /* value != 0: the identity reply announces 128 bytes \
     */
#define ORU_SIM_FAULT_ANNOUNCED_FRAME_LENGTH 6 /* value >= 0: capture header length, 0..65535 */
#define ORU_SIM_FAULT_FAIL_OPEN_LINK 7         /* value != 0: opening the link fails */
#define ORU_SIM_FAULT_FAIL_CLOSE_LINK 8        /* value != 0: closing the link fails */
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

/* Synthetic fingerprints, the same bytes on every platform for the same seeds. */

/* Writes impression `impression` of the synthetic finger `fingerSeed` into `image` (75,776 bytes:
 * dark ridges on a light background, white where the finger does not touch): 0, or -1 for a null
 * image or when memory runs out. */
ORU_API int32_t ORU_CALL OruSynthImpression(uint64_t fingerSeed, uint32_t impression,
                                            uint8_t* image);

/* The pattern class of the synthetic finger `fingerSeed` ("arch", "tented arch", "left loop",
 * "right loop" or "whorl"), as static text. */
ORU_API const char* ORU_CALL OruSynthFingerClass(uint64_t fingerSeed);

/* Makes the scanner on `letter` serve touches of synthetic fingers, one after another: for each
 * of the `count` touches (finger seed and impression), empty frames, the finger arriving and the
 * finger in place for `inPlaceFrames` captures (at least 1); then the empty sensor. With `stay`,
 * the last touch's finger stays in place instead. 0, or -1 when there is no scanner on the letter,
 * `count` is 0 or a pointer is null. */
ORU_API int32_t ORU_CALL OruSimulatorSetTouches(char letter, const uint64_t* fingerSeeds,
                                                const uint32_t* impressions, uint32_t count,
                                                int32_t inPlaceFrames, int32_t stay);

/* ---- Standard finger minutiae records (from version 3 of the extras) ---- */

#define ORU_RECORD_ISO 1  /* ISO/IEC 19794-2:2005 */
#define ORU_RECORD_ANSI 2 /* ANSI INCITS 378-2004 */

#define ORU_ENDINGS_VALLEY_FORK 0 /* endings in front of the ridge end, as records have them */
#define ORU_ENDINGS_DETECTED 1    /* endings where extraction puts them */

/* The largest record OruTemplateToRecord writes: an ANSI record of 42 minutiae. */
#define ORU_MAX_EXPORTED_RECORD_BYTES 284

/* Negated, the errors of the record entries. */
#define ORU_RECORD_UNSUPPORTED_SCALE 1   /* only templates extracted at scale 100 export */
#define ORU_RECORD_INVALID_TEMPLATE 2    /* count above 42, or a minutia outside the data model */
#define ORU_RECORD_INVALID_OPTION 3      /* finger position outside 0..10 */
#define ORU_RECORD_NOT_MINUTIAE_RECORD 4 /* not "FMR\0" */
#define ORU_RECORD_UNSUPPORTED_VERSION 5 /* not " 20\0" */
#define ORU_RECORD_TRUNCATED 6           /* the data end before the record does */
#define ORU_RECORD_LENGTH_MISMATCH 7     /* the record-length field disagrees with the data */
#define ORU_RECORD_NO_VIEWS 8            /* zero finger views */
#define ORU_RECORD_VIEWS_OVERRUN 9       /* a view header past the record's end */
#define ORU_RECORD_MINUTIAE_OVERRUN 10   /* a minutia count past the record's end */
#define ORU_RECORD_EXTENDED_DATA_OVERRUN 11 /* an extended data block past the record's end */
#define ORU_RECORD_INVALID_RESOLUTION 12    /* a resolution of 0 */
#define ORU_RECORD_INVALID_MINUTIA 13       /* a minutia of the reserved type */
#define ORU_RECORD_NO_SUCH_VIEW 14          /* the view asked for is not in the record */
#define ORU_RECORD_BAD_ARGUMENT 100 /* null pointer, unknown format or endings, small buffer */
#define ORU_RECORD_OUT_OF_MEMORY 101

/* Writes the record of the 256-byte template `feature` (its count byte and the slots it covers
 * are read) into record[0..capacity-1]: `format` ORU_RECORD_ISO or ORU_RECORD_ANSI, `endings`
 * ORU_ENDINGS_*, the scale the template was extracted at (only 100 exports), finger position
 * 0..10 and, for ANSI, the product identifier (owner in the high 16 bits, type in the low).
 * Header: 256 x 296 at 197 pixels per centimetre, one view, qualities 0. Returns the record's
 * length (30 + 6n for ISO, 32 + 6n for ANSI), or a negated ORU_RECORD_* error with nothing
 * written to `record`. `message` (messageSize bytes, may be null) receives the reason of an
 * error, or an empty text, NUL-terminated and cut to fit. */
ORU_API int32_t ORU_CALL OruTemplateToRecord(const uint8_t* feature, int32_t format,
                                             int32_t endings, int32_t scalePercent,
                                             int32_t fingerPosition, uint32_t productIdentifier,
                                             uint8_t* record, uint32_t capacity, char* message,
                                             uint32_t messageSize);

typedef struct OruRecordInfo {
  int32_t format; /* ORU_RECORD_ISO or ORU_RECORD_ANSI, told apart by the header */
  uint32_t recordBytes;
  uint32_t productIdentifier; /* ANSI: owner << 16 | type; ISO: 0 */
  int32_t captureEquipment;
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t xResolution; /* pixels per centimetre */
  int32_t yResolution;
  int32_t viewCount;
  int32_t fingerPosition; /* of the view read */
  int32_t viewNumber;
  int32_t impressionType;
  int32_t fingerQuality;
  int32_t recordMinutiae;      /* minutiae of the view in the record */
  int32_t droppedOutsideFrame; /* outside 256 x 296 after rescaling and centring */
  int32_t droppedOverLimit;    /* beyond 42, the farthest from the centre of mass */
  int32_t rescaled;            /* 1: another size or resolution, rescaled and centred */
} OruRecordInfo;

/* Reads the view `viewIndex` (from 0) of the ISO or ANSI record record[0..length-1], which must
 * be exactly one record, into the 256-byte template `feature`, with `endings` ORU_ENDINGS_* as
 * the record's ridge endings are to be read. Nothing past `length` is read. Returns 0, filling
 * `info` when it is not null; or a negated ORU_RECORD_* error with `feature` and `info`
 * untouched. `message` as in OruTemplateToRecord. */
ORU_API int32_t ORU_CALL OruRecordToTemplate(const uint8_t* record, uint32_t length,
                                             int32_t viewIndex, int32_t endings, uint8_t* feature,
                                             OruRecordInfo* info, char* message,
                                             uint32_t messageSize);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_EXTRAS_H_ */
