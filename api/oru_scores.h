/* Scores behind the matching exports' decisions, for tools, tests and language bindings. An extra
 * of the Linux library (never part of the Windows module); like the exports, these run on the
 * caller's thread and must not overlap another call into the library. */
#ifndef ORU_SCORES_H_
#define ORU_SCORES_H_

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

/* The score a candidate must reach at a security level (low 16 bits, signed), as OruMatch uses. */
ORU_API int32_t ORU_CALL OruLevelThreshold(int32_t level);

/* Writes into scores[0..count-1] the score by which OruMatchNEx ranks each of `count` gallery
 * templates (stride 256 bytes) against `probe`: 0 for an unusable entry, and below 20 for an
 * entry the quick screen stops. Returns 0; -1 when the probe is unusable (every score is then
 * 0); -2 for a null pointer. OruMatchNEx returns the lowest index of the highest score when that
 * score reaches the level's threshold. */
ORU_API int32_t ORU_CALL OruMatchNScores(const uint8_t* probe, const uint8_t* gallery,
                                         uint32_t count, int32_t maxRotation, uint16_t* scores);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_SCORES_H_ */
