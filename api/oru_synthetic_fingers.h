/* Synthetic fingerprints as images and as touches on a simulated scanner, the same bytes on every
 * platform for the same seeds. An extra of the Linux library (never part of the Windows module);
 * like the exports, these run on the caller's thread and must not overlap another call into the
 * library. */
#ifndef ORU_SYNTHETIC_FINGERS_H_
#define ORU_SYNTHETIC_FINGERS_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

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

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_SYNTHETIC_FINGERS_H_ */
