#include "interchange/record_format.h"

namespace oru::interchange {

std::string_view FormatName(RecordFormat format) {
  switch (format) {
    case RecordFormat::kIso19794:
      return "ISO/IEC 19794-2:2005";
    case RecordFormat::kAnsi378:
      return "ANSI INCITS 378-2004";
  }
  return "unknown format";
}

std::string_view ErrorName(InterchangeError error) {
  switch (error) {
    case InterchangeError::kNone:
      return "none";
    case InterchangeError::kUnsupportedScale:
      return "unsupported scale";
    case InterchangeError::kInvalidTemplate:
      return "invalid template";
    case InterchangeError::kInvalidOption:
      return "invalid option";
    case InterchangeError::kNotMinutiaeRecord:
      return "not a finger minutiae record";
    case InterchangeError::kUnsupportedVersion:
      return "unsupported version";
    case InterchangeError::kTruncated:
      return "truncated record";
    case InterchangeError::kLengthMismatch:
      return "record length mismatch";
    case InterchangeError::kNoViews:
      return "no finger views";
    case InterchangeError::kViewsOverrun:
      return "views overrun the record";
    case InterchangeError::kMinutiaeOverrun:
      return "minutiae overrun the record";
    case InterchangeError::kExtendedDataOverrun:
      return "extended data overrun the record";
    case InterchangeError::kInvalidResolution:
      return "invalid resolution";
    case InterchangeError::kInvalidMinutia:
      return "invalid minutia";
    case InterchangeError::kNoSuchView:
      return "no such view";
  }
  return "unknown error";
}

}  // namespace oru::interchange
