/* Caller-owned contexts, an extra of the Linux library (never part of the Windows module). The 19
 * exports share process-wide buffers and take no lock, so calls from several threads overlap and
 * give wrong answers. A context owns its own extraction buffers and matcher: threads that each use
 * their own context extract and match at the same time, and every answer is byte for byte the one
 * the exports give for the same arguments. No call on a context touches the exports' buffers or
 * another context. A context serves one call at a time, except that the score calls only read it:
 * several threads may score against one prepared context at once, while nothing prepares or
 * extracts on it. */
#ifndef ORU_CONTEXT_H_
#define ORU_CONTEXT_H_

#include <stdint.h>

#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

typedef struct OruContext OruContext;

/* A new context with no reference prepared; NULL when out of memory. About 280 kB. */
ORU_API OruContext* ORU_CALL OruContextCreate(void);

/* Frees the context (NULL is ignored). No call may be running on it. */
ORU_API void ORU_CALL OruContextFree(OruContext* context);

/* OruProcess over the context's own buffers: the same arguments, the same template, image and
 * result (1 when the template holds fewer than 6 minutiae, else 0); -2 for a null context, image
 * or feature. */
ORU_API int32_t ORU_CALL OruContextExtract(OruContext* context, const uint8_t* image,
                                           uint8_t* feature, uint8_t* outImage, uint32_t copyMode,
                                           uint32_t markFlag, int32_t scalePercent);

/* Prepares the 256-byte template `reference` for the score calls: 0; -1 when it is unusable (count
 * byte 0 or above 42), which leaves no reference prepared; -2 for a null pointer. */
ORU_API int32_t ORU_CALL OruContextPrepare(OruContext* context, const uint8_t* reference);

/* The scores of OruContextScore: the one OruMatch compares with a level's threshold, the quick
 * screen of a gallery search, and the one OruMatchNEx ranks (the quick screen, then the full
 * score). */
#define ORU_SCORE_FULL 0
#define ORU_SCORE_QUICK 1
#define ORU_SCORE_RANKED 2

/* The score of `candidate` against the prepared reference in `mode` (ORU_SCORE_*); maxRotation as
 * in OruMatch (low 16 bits). Full and quick scores are those of OruScoreTemplates, the ranked one
 * that of OruMatchNScores. 0 when no reference is prepared or the candidate is unusable; -1 for
 * another mode; -2 for a null pointer. */
ORU_API int32_t ORU_CALL OruContextScore(const OruContext* context, const uint8_t* candidate,
                                         int32_t maxRotation, int32_t mode);

/* OruMatchNScores against the prepared reference: writes into scores[0..count-1] the ranked score
 * of each of `count` templates (stride 256 bytes). Returns 0; -1 when no reference is prepared
 * (every score is then 0); -2 for a null pointer. */
ORU_API int32_t ORU_CALL OruContextScoreGallery(const OruContext* context, const uint8_t* gallery,
                                                uint32_t count, int32_t maxRotation,
                                                uint16_t* scores);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_CONTEXT_H_ */
