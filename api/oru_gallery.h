/* Prepared galleries for one-to-many search, an extra of the Linux library (never part of the
 * Windows module). A gallery prepares each template once, when it is added, and searches its
 * entries on several threads; every answer is exactly OruMatchNEx's over the same templates in the
 * same order, whatever the number of threads. Unlike the exports, galleries keep their own state:
 * several threads may search one gallery at once, and an add waits for the searches under way. */
#ifndef ORU_GALLERY_H_
#define ORU_GALLERY_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

typedef struct OruGallery OruGallery;

/* A new, empty gallery; NULL when out of memory. */
ORU_API OruGallery* ORU_CALL OruGalleryCreate(void);

/* Frees the gallery (NULL is ignored). No search may be running on it. */
ORU_API void ORU_CALL OruGalleryFree(OruGallery* gallery);

/* Adds `count` templates (stride 256 bytes; byte 255 of each is not read). Templates OruMatchNEx
 * would skip (count byte 0 or above 42) are kept as entries that never match, so indices follow
 * the templates given. Returns the index of the first one added, -1 when out of memory (nothing
 * added), -2 for a null pointer. */
ORU_API int64_t ORU_CALL OruGalleryAdd(OruGallery* gallery, const uint8_t* templates,
                                       uint32_t count);

/* The number of entries (0 for NULL). */
ORU_API uint32_t ORU_CALL OruGalleryCount(const OruGallery* gallery);

/* OruMatchNEx's answer over the gallery's entries (level and maxRotation as there): the lowest
 * index of the highest score when it reaches the level's threshold, else -1 (also for an unusable
 * probe or an empty gallery); -2 for a null pointer. *bestScore (when not null) gets the highest
 * score, 0 for an unusable probe or an empty gallery. threads 0 = all CPUs the process may use;
 * more than that count as that many. */
ORU_API int64_t ORU_CALL OruGallerySearch(const OruGallery* gallery, const uint8_t* probe,
                                          int32_t level, int32_t maxRotation, uint32_t threads,
                                          int32_t* bestScore);

/* The best k entries, score descending, index ascending: writes min(k, count) indices and scores
 * and returns how many; 0 for an unusable probe; -1 when out of memory (k above 256 takes memory
 * for min(k, count) entries); -2 for a null pointer. Scores are those of OruGalleryScores. */
ORU_API int32_t ORU_CALL OruGallerySearchTop(const OruGallery* gallery, const uint8_t* probe,
                                             int32_t maxRotation, uint32_t threads, uint32_t k,
                                             int64_t* indices, uint16_t* scores);

/* Writes every entry's score into scores[0..n-1] as OruMatchNScores gives them (0 for an unusable
 * entry), n being the gallery's count when the call runs (an add waits for it). Returns n; -1
 * for an unusable probe (the n scores are then 0); -2 for a null pointer; -3 when `capacity`, the
 * length of `scores`, is below n (nothing is written). */
ORU_API int64_t ORU_CALL OruGalleryScores(const OruGallery* gallery, const uint8_t* probe,
                                          int32_t maxRotation, uint32_t threads, uint32_t capacity,
                                          uint16_t* scores);

/* Bytes one prepared entry takes in memory. */
ORU_API uint32_t ORU_CALL OruGalleryEntryBytes(void);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_GALLERY_H_ */
