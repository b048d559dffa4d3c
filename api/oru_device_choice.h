/* The choice between the system's scanners and the built-in simulator. An extra of the Linux
 * library (never part of the Windows module); like the exports, these run on the caller's thread
 * and must not overlap another call into the library. */
#ifndef ORU_DEVICE_CHOICE_H_
#define ORU_DEVICE_CHOICE_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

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

#endif /* ORU_DEVICE_CHOICE_H_ */
