/* Image quality extras of the Linux library: a quality 0..100 for a frame, the reasons it is weak
 * and a quality per minutia, from the same extraction OruProcess runs. Not part of the Windows
 * module and its fixed ordinals. Like the exports, they run on the caller's thread and must not
 * overlap another call into the library. */
#ifndef ORU_QUALITY_H_
#define ORU_QUALITY_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

/* Reasons, one bit each of *reasons; directions as the image is shown (buffer row 0 at the
   bottom, as OruSaveHueBMPFile saves it). */
#define ORU_QUALITY_TOO_LITTLE_FINGER 0x001u
#define ORU_QUALITY_OFF_CENTRE_LEFT 0x002u
#define ORU_QUALITY_OFF_CENTRE_RIGHT 0x004u
#define ORU_QUALITY_OFF_CENTRE_UP 0x008u
#define ORU_QUALITY_OFF_CENTRE_DOWN 0x010u
#define ORU_QUALITY_TOO_LIGHT 0x020u
#define ORU_QUALITY_TOO_DARK 0x040u
#define ORU_QUALITY_LOW_CONTRAST 0x080u
#define ORU_QUALITY_BROKEN_FLOW 0x100u
#define ORU_QUALITY_FEW_MINUTIAE 0x200u

/* Below this quality an enrolment should refuse an image unless forced. */
#define ORU_ENROL_MIN_QUALITY 40

/* The quality 0..100 of a 256 x 296 image (75,776 bytes) and its reasons. 0; -2 for a null
 * pointer (nothing written). */
ORU_API int32_t ORU_CALL OruImageQuality(const uint8_t* image, int32_t* quality, uint32_t* reasons);

/* Extracts the template of `image` into `feature` (256 bytes) exactly as OruProcess(image,
 * feature, NULL, 1, 0, 100) does and measures the quality from that extraction. minutiaQuality,
 * when not null, receives 42 bytes: 1..100 for each template minutia in template order, 0 after
 * the last. Returns OruProcess's result (1 for fewer than six minutiae, else 0); -2 for a null
 * image, feature, quality or reasons (nothing written). */
ORU_API int32_t ORU_CALL OruExtractWithQuality(const uint8_t* image, uint8_t* feature,
                                               int32_t* quality, uint32_t* reasons,
                                               uint8_t* minutiaQuality);

/* The one-line message of one reason bit and what the user should do about it; null for any
 * other value. The strings are static. */
ORU_API const char* ORU_CALL OruQualityReasonMessage(uint32_t reason);
ORU_API const char* ORU_CALL OruQualityReasonHint(uint32_t reason);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_QUALITY_H_ */
