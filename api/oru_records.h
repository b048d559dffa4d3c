/* Standard finger minutiae records (ISO/IEC 19794-2:2005, ANSI INCITS 378-2004) to and from
 * templates, from version 3 of the extras. An extra of the Linux library (never part of the
 * Windows module); like the exports, these run on the caller's thread and must not overlap
 * another call into the library. */
#ifndef ORU_RECORDS_H_
#define ORU_RECORDS_H_

#include <stdint.h>

/* Beside this header both in the source tree and where it is installed. */
#include "OruScanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)

#define ORU_RECORD_ISO 1  /* ISO/IEC 19794-2:2005 */
#define ORU_RECORD_ANSI 2 /* ANSI INCITS 378-2004 */

#define ORU_ENDINGS_VALLEY_FORK 0 /* endings in front of the ridge end, as records have them */
#define ORU_ENDINGS_DETECTED 1    /* endings where extraction puts them */

/* The largest record OruTemplateToRecord writes: an ANSI record of 42 minutiae. */
#define ORU_MAX_EXPORTED_RECORD_BYTES 284

/* Negated, the errors of the record entries. */
#define ORU_RECORD_UNSUPPORTED_SCALE 1   /* only templates extracted at scale 100 export */
#define ORU_RECORD_INVALID_TEMPLATE 2    /* count above 42, or a minutia outside the data model */
#define ORU_RECORD_INVALID_OPTION 3      /* finger position outside 0..10 */
#define ORU_RECORD_NOT_MINUTIAE_RECORD 4 /* not "FMR\0" */
#define ORU_RECORD_UNSUPPORTED_VERSION 5 /* not " 20\0" */
#define ORU_RECORD_TRUNCATED 6           /* the data end before the record does */
#define ORU_RECORD_LENGTH_MISMATCH 7     /* the record-length field disagrees with the data */
#define ORU_RECORD_NO_VIEWS 8            /* zero finger views */
#define ORU_RECORD_VIEWS_OVERRUN 9       /* a view header past the record's end */
#define ORU_RECORD_MINUTIAE_OVERRUN 10   /* a minutia count past the record's end */
#define ORU_RECORD_EXTENDED_DATA_OVERRUN 11 /* an extended data block past the record's end */
#define ORU_RECORD_INVALID_RESOLUTION 12    /* a resolution of 0 */
#define ORU_RECORD_INVALID_MINUTIA 13       /* a minutia of the reserved type */
#define ORU_RECORD_NO_SUCH_VIEW 14          /* the view asked for is not in the record */
#define ORU_RECORD_BAD_ARGUMENT 100 /* null pointer, unknown format or endings, small buffer */
#define ORU_RECORD_OUT_OF_MEMORY 101

/* Writes the record of the 256-byte template `feature` (its count byte and the slots it covers
 * are read) into record[0..capacity-1]: `format` ORU_RECORD_ISO or ORU_RECORD_ANSI, `endings`
 * ORU_ENDINGS_*, the scale the template was extracted at (only 100 exports), finger position
 * 0..10 and, for ANSI, the product identifier (owner in the high 16 bits, type in the low).
 * Header: 256 x 296 at 197 pixels per centimetre, one view, qualities 0. Returns the record's
 * length (30 + 6n for ISO, 32 + 6n for ANSI), or a negated ORU_RECORD_* error with nothing
 * written to `record`. `message` (messageSize bytes, may be null) receives the reason of an
 * error, or an empty text, NUL-terminated and cut to fit. */
ORU_API int32_t ORU_CALL OruTemplateToRecord(const uint8_t* feature, int32_t format,
                                             int32_t endings, int32_t scalePercent,
                                             int32_t fingerPosition, uint32_t productIdentifier,
                                             uint8_t* record, uint32_t capacity, char* message,
                                             uint32_t messageSize);

typedef struct OruRecordInfo {
  int32_t format; /* ORU_RECORD_ISO or ORU_RECORD_ANSI, told apart by the header */
  uint32_t recordBytes;
  uint32_t productIdentifier; /* ANSI: owner << 16 | type; ISO: 0 */
  int32_t captureEquipment;
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t xResolution; /* pixels per centimetre */
  int32_t yResolution;
  int32_t viewCount;
  int32_t fingerPosition; /* of the view read */
  int32_t viewNumber;
  int32_t impressionType;
  int32_t fingerQuality;
  int32_t recordMinutiae;      /* minutiae of the view in the record */
  int32_t droppedOutsideFrame; /* outside 256 x 296 after rescaling and centring */
  int32_t droppedOverLimit;    /* beyond 42, the farthest from the centre of mass */
  int32_t rescaled;            /* 1: another size or resolution, rescaled and centred */
} OruRecordInfo;

/* Reads the view `viewIndex` (from 0) of the ISO or ANSI record record[0..length-1], which must
 * be exactly one record, into the 256-byte template `feature`, with `endings` ORU_ENDINGS_* as
 * the record's ridge endings are to be read. Nothing past `length` is read. Returns 0, filling
 * `info` when it is not null; or a negated ORU_RECORD_* error with `feature` and `info`
 * untouched. `message` as in OruTemplateToRecord. */
ORU_API int32_t ORU_CALL OruRecordToTemplate(const uint8_t* record, uint32_t length,
                                             int32_t viewIndex, int32_t endings, uint8_t* feature,
                                             OruRecordInfo* info, char* message,
                                             uint32_t messageSize);

#endif

#ifdef __cplusplus
}
#endif

#endif /* ORU_RECORDS_H_ */
