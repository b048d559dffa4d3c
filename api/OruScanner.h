/* OruScanner: fingerprint scanner access, feature extraction, template packing and matching.
 *
 * Every export runs to completion on the caller's thread over process-wide buffers and takes no
 * lock: an application that calls from several threads serialises the calls itself. Every argument
 * occupies one 32-bit slot; where only the low 8 or 16 bits of an argument count, that is said. */
#ifndef ORU_SCANNER_H_
#define ORU_SCANNER_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ORU_CALL __stdcall
#else
#define ORU_CALL
#endif

#if defined(_WIN32)
#define ORU_API
#else
#define ORU_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Discovers up to five scanners, closing every open device first; fills the 5 x 128-byte name area
 * ("OruScanner 1".."OruScanner 5", a NUL in the first byte of unused slots); returns the count. */
ORU_API uint16_t ORU_CALL OruFindDevice(char* names);

/* Opens device `index` (low 16 bits) found by the last discovery: 0, or -1 for a bad index, a slot
 * already open or a device that does not answer. The second argument is not used. */
ORU_API int32_t ORU_CALL OruOpenDevice(uint32_t index, uint32_t unused);

/* Closes device `index`: 0, or -1 for a bad index or a slot that is not open. */
ORU_API int32_t ORU_CALL OruCloseDevice(uint32_t index);

/* Reads the 256-byte identity block into `buffer`: 0, or -1 for a bad index or a failed read (the
 * buffer is then untouched). */
ORU_API int32_t ORU_CALL OruGetID(uint32_t index, uint8_t* buffer);

/* Writes the 256-byte identity block: 0, or -1 for a bad index or when the device gives no reply.
 */
ORU_API int32_t ORU_CALL OruSetID(uint32_t index, const uint8_t* block);

/* Switches the illumination LED on: 0, or -1 for a bad index or when the device does not reply. */
ORU_API int32_t ORU_CALL OruOpenLED(uint32_t index);

/* Switches the illumination LED off: 0, or -1 for a bad index or when the device does not reply. */
ORU_API int32_t ORU_CALL OruCloseLED(uint32_t index);

/* Paints image columns 28..227 into the device context `dc` (stretched and clipped by the
 * platform); returns the number of scan lines painted, 0 on failure. */
ORU_API int32_t ORU_CALL OruShowImage(void* dc, const uint8_t* image, int32_t xDest, int32_t yDest,
                                      int32_t destWidth, int32_t destHeight, int32_t xSrc,
                                      int32_t ySrc, int32_t srcWidth, int32_t srcHeight);

/* Captures one 256 x 296 frame into `image` (75,776 bytes) and tests for a finger: 1 when a frame
 * was read and accepted, else 0. `fingerFlag` receives the same value whenever a frame was read;
 * on a failed capture neither out-parameter is touched. */
ORU_API int32_t ORU_CALL OruGetImage(uint32_t index, uint8_t* image, uint16_t* fingerFlag);

/* The same operation as OruGetImage. */
ORU_API int32_t ORU_CALL OruGetRawImage(uint32_t index, uint8_t* image, uint16_t* fingerFlag);

/* Writes `image` as an 8-bit grayscale bitmap file of 76,854 bytes (created or replaced): 0, or -1
 * when the file cannot be created or a write fails (a short file may then remain). */
ORU_API int32_t ORU_CALL OruSaveHueBMPFile(const char* fileName, const uint8_t* image);

/* As OruSaveHueBMPFile, with pixel values 1 and 2 shown in pure blue and pure red. */
ORU_API int32_t ORU_CALL OruSaveClrBMPFile(const char* fileName, const uint8_t* image);

/* Frames two 256-byte templates into one packet (room for 702 bytes); returns its length. */
ORU_API uint16_t ORU_CALL OruPackFeature(const uint8_t* first, const uint8_t* second,
                                         uint8_t* packet);

/* Reads a packet back into two 256-byte templates: 0, or -1 when a frame is invalid. Never reads
 * more than 702 bytes of `packet`. */
ORU_API int32_t ORU_CALL OruUnpackFeature(const uint8_t* packet, uint8_t* first, uint8_t* second);

/* Extracts the minutiae template of a 75,776-byte image into `feature` (256 bytes); `outImage`
 * (optional) receives the ridge map (copyMode 0) or labelled skeleton, marked when markFlag is set
 * (low 8 bits of both). Coordinates are scaled by scalePercent (low 16 bits, signed). Returns 1
 * when the template holds fewer than 6 minutiae, else 0. */
ORU_API int32_t ORU_CALL OruProcess(const uint8_t* image, uint8_t* feature, uint8_t* outImage,
                                    uint32_t copyMode, uint32_t markFlag, int32_t scalePercent);

/* Verifies `candidate` against `reference` at a security level 0..9 (low 16 bits, signed) with
 * alignments limited to maxRotation degrees (low 16 bits): 0 match, 1 no match, 2 null template. */
ORU_API int32_t ORU_CALL OruMatch(const uint8_t* reference, const uint8_t* candidate, int32_t level,
                                  int32_t maxRotation);

/* Searches `count` (low 16 bits) templates at a stride of 256 bytes for the best match of `probe`:
 * its index, -1 when none reaches the level, -2 for a null pointer. */
ORU_API int32_t ORU_CALL OruMatchN(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                                   int32_t level, int32_t maxRotation);

/* As OruMatchN with all 32 bits of `count`. */
ORU_API int32_t ORU_CALL OruMatchNEx(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                                     int32_t level, int32_t maxRotation);

/* Reads the card number into `cardNumber`; left unchanged when the index is bad, the device is not
 * open or the read fails. */
ORU_API void ORU_CALL OruGetCard(uint32_t index, uint32_t* cardNumber);

#ifdef __cplusplus
}
#endif

#endif /* ORU_SCANNER_H_ */
