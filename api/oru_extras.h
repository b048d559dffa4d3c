/* Extras of the Linux library beside the 19 exports, for tools, tests and language bindings. They
 * are not part of the Windows module and its fixed ordinals. Like the exports, they run on the
 * caller's thread and must not overlap another call into the library. */
#ifndef ORU_EXTRAS_H_
#define ORU_EXTRAS_H_

#include <stdint.h>

#include "api/OruScanner.h"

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

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_EXTRAS_H_ */
