/* The enrolment store, an extra of the Linux library (never part of the Windows module): who each
 * template belongs to, kept in a SQLite file (a path or sqlite:PATH, created on first use) or on
 * a PostgreSQL server (postgresql://..., with libpq's service files, PGPASSFILE and TLS
 * settings). Every call returns ORU_STORE_OK (0) or a negative code below; the failing call's
 * one-line message is then available from OruStoreLastError on the same thread. A handle may be
 * used from several threads: its calls take turns. */
#ifndef ORU_STORE_H_
#define ORU_STORE_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

typedef struct OruStore OruStore;
typedef struct OruStoreRecords OruStoreRecords;

#define ORU_STORE_OK 0
#define ORU_STORE_BAD_ARGUMENT (-1)    /* a null pointer or a value out of range */
#define ORU_STORE_BAD_URL (-2)         /* not a store URL */
#define ORU_STORE_CANNOT_OPEN (-3)     /* the file or server cannot be reached */
#define ORU_STORE_NOT_A_STORE (-4)     /* a file or database of another kind, or corrupted */
#define ORU_STORE_NEWER_SCHEMA (-5)    /* written by a newer version */
#define ORU_STORE_BUSY (-6)            /* another writer held the lock past the time-out */
#define ORU_STORE_CONNECTION_LOST (-7) /* the server went away; the next call reconnects */
#define ORU_STORE_BAD_INPUT (-8)       /* an impression that cannot be enrolled */
#define ORU_STORE_DUPLICATE (-9)       /* that identity, finger and impression is enrolled */
#define ORU_STORE_NOT_FOUND (-10)      /* no such identity */
#define ORU_STORE_DATABASE (-11)       /* any other database failure */
#define ORU_STORE_OUT_OF_MEMORY (-12)
#define ORU_STORE_TOO_SHORT (-13) /* an output buffer smaller than the answer */

#define ORU_STORE_IDENTITY_BYTES 129 /* 128 bytes of identity and a terminating NUL */

/* One search answer: the identity, finger position, impression number and score. */
typedef struct OruStoreCandidate {
  char identity[ORU_STORE_IDENTITY_BYTES];
  int32_t finger;
  int32_t impression;
  int32_t score;
} OruStoreCandidate;

/* The message of this thread's last failing store call ("" when none). */
ORU_API const char* ORU_CALL OruStoreLastError(void);

/* Opens (for SQLite creates) the store at `url` (NULL or "": ORU_DB, then enrolments.sqlite);
 * lockTimeoutMs bounds every wait for another writer. */
ORU_API int32_t ORU_CALL OruStoreOpen(const char* url, uint32_t lockTimeoutMs, OruStore** store);

/* Closes the store (NULL is ignored). */
ORU_API void ORU_CALL OruStoreClose(OruStore* store);

/* Enrols `count` templates (stride 256 bytes) of `identity` at finger position `finger` (0..10)
 * in one transaction, all or none. impressions[i] (or all when `impressions` is NULL) 0 takes the
 * next free number; the numbers given are written back into `numbersOut` when not NULL. `source`
 * (may be NULL) says what they were enrolled from. A bad template leaves nothing written and the
 * message names it by position (1..count). */
ORU_API int32_t ORU_CALL OruStoreEnrol(OruStore* store, const char* identity, int32_t finger,
                                       const uint8_t* templates, uint32_t count,
                                       const int32_t* impressions, const char* source,
                                       int32_t* numbersOut);

/* The number of stored templates. */
ORU_API int32_t ORU_CALL OruStoreCount(OruStore* store, int64_t* count);

/* Removes every template of `identity`; *removed gets how many there were (0 is not an error). */
ORU_API int32_t ORU_CALL OruStoreRemove(OruStore* store, const char* identity, int64_t* removed);

/* A snapshot of the records of `identity` (NULL: all), by record id ascending, read with the
 * OruStoreRecords... calls and freed with OruStoreRecordsFree. */
ORU_API int32_t ORU_CALL OruStoreReadRecords(OruStore* store, const char* identity,
                                             OruStoreRecords** records);
/* The keys and templates of every record in the order OruStoreIdentify loads its gallery (by
 * record id ascending), as records whose ids, times and sources are left empty (0 and ""). */
ORU_API int32_t ORU_CALL OruStoreReadGallerySource(OruStore* store, OruStoreRecords** records);
ORU_API uint64_t ORU_CALL OruStoreRecordsCount(const OruStoreRecords* records);
/* Each array (any may be NULL) gets one value per record. */
ORU_API int32_t ORU_CALL OruStoreRecordsNumbers(const OruStoreRecords* records, int64_t* ids,
                                                int32_t* fingers, int32_t* impressions);
/* count * 256 bytes of templates. */
ORU_API int32_t ORU_CALL OruStoreRecordsTemplates(const OruStoreRecords* records, uint8_t* out,
                                                  uint64_t capacity);
/* Field 0 the identities, 1 the enrolment times (UTC, ISO 8601), 2 the sources: every record's
 * text followed by a NUL. With out NULL, *needed gets the bytes it takes. */
ORU_API int32_t ORU_CALL OruStoreRecordsText(const OruStoreRecords* records, int32_t field,
                                             char* out, uint64_t capacity, uint64_t* needed);
ORU_API void ORU_CALL OruStoreRecordsFree(OruStoreRecords* records);

/* Loads the store into a prepared gallery and searches it (level and maxRotation as OruMatch;
 * threads 0 = every allowed CPU). Returns 1 when the best entry reaches the threshold (then
 * *match holds it), 0 when not (then *match holds the best score only), or a negative code.
 * With k > 0 the best min(k, stored) entries go to top[] and their number to *written. */
ORU_API int32_t ORU_CALL OruStoreIdentify(OruStore* store, const uint8_t* probe, int32_t level,
                                          int32_t maxRotation, uint32_t threads,
                                          OruStoreCandidate* match, int32_t* threshold, uint32_t k,
                                          OruStoreCandidate* top, uint32_t* written);

/* Scores `probe` against every template of `identity`: 1 when the best reaches the threshold,
 * 0 when not, ORU_STORE_NOT_FOUND for an identity without templates. *best gets the best. */
ORU_API int32_t ORU_CALL OruStoreVerify(OruStore* store, const char* identity, const uint8_t* probe,
                                        int32_t level, int32_t maxRotation, OruStoreCandidate* best,
                                        int32_t* threshold);

/* Writes every record into `folder` as IDENTITY_FINGER_IMPRESSION.tpl (format 0) or .iso
 * (format 1); refuses to replace files unless `force`. */
ORU_API int32_t ORU_CALL OruStoreExport(OruStore* store, const char* folder, int32_t format,
                                        int32_t force, uint64_t* written);

/* Enrols a folder written by OruStoreExport in one transaction. */
ORU_API int32_t ORU_CALL OruStoreImport(OruStore* store, const char* folder, uint64_t* read);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_STORE_H_ */
