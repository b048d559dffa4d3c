/* Extras of the Linux library beside the 19 exports, for tools and language bindings. They are
 * not part of the Windows module and its fixed ordinals. */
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

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_EXTRAS_H_ */
