/* Extras of the Linux library beside the 19 exports, for tools, tests and language bindings: one
 * header per concern, all of them gathered here. They are not part of the Windows module and its
 * fixed ordinals. Like the exports, they run on the caller's thread and must not overlap another
 * call into the library. */
#ifndef ORU_EXTRAS_H_
#define ORU_EXTRAS_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"
#include "oru_device_choice.h"
#include "oru_records.h"
#include "oru_scores.h"
#include "oru_simulator.h"
#include "oru_synthetic_fingers.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

/* The version of the extras gathered here: grows by one whenever entries are added. */
ORU_API int32_t ORU_CALL OruExtrasVersion(void);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_EXTRAS_H_ */
