"""The standard finger minutiae records: ISO/IEC 19794-2:2005 and ANSI INCITS 378-2004.

Records describe the upright 256 x 296 image at 197 pixels per centimetre (500 dpi). Ridge
endings are moved 3 pixels to the valley fork in front of the ridge end, where both standards
place them, and moved back on import, unless `detected_endings` keeps our detector's position.
Records of another size or resolution are rescaled and centred on import; only templates
extracted at scale 100 export.
"""

import ctypes
from typing import NamedTuple

from . import _library
from ._buffers import as_bytes
from ._library import TEMPLATE_BYTES
from .errors import InvalidRecord, InvalidTemplate
from .templates import Template

ISO = "iso"
ANSI = "ansi"
_FORMATS = {ISO: 1, ANSI: 2}
_FORMAT_NAMES = {code: name for name, code in _FORMATS.items()}
_VALLEY_FORK = 0
_DETECTED = 1
_MAX_RECORD_BYTES = 284
_MESSAGE_BYTES = 256

# Negated results of the record entries, by name.
_ERRORS = {
    1: "unsupported scale", 2: "invalid template", 3: "invalid option",
    4: "not a finger minutiae record", 5: "unsupported version", 6: "truncated record",
    7: "record length mismatch", 8: "no finger views", 9: "views overrun the record",
    10: "minutiae overrun the record", 11: "extended data overrun the record",
    12: "invalid resolution", 13: "invalid minutia", 14: "no such view", 100: "bad argument",
    101: "out of memory",
}
_TEMPLATE_ERRORS = (1, 2)


class RecordInfo(NamedTuple):
    """What reading a record found."""

    format: str  # "iso" or "ansi", told apart by the header
    record_bytes: int
    product_owner: int  # ANSI only
    product_type: int  # ANSI only
    capture_equipment: int
    image_width: int
    image_height: int
    x_resolution: int  # pixels per centimetre
    y_resolution: int
    view_count: int
    finger_position: int  # of the view read
    view_number: int
    impression_type: int
    finger_quality: int
    record_minutiae: int  # minutiae of the view in the record
    dropped_outside_frame: int  # outside 256 x 296 after rescaling and centring
    dropped_over_limit: int  # beyond 42, the farthest from the centre of mass
    rescaled: bool  # another size or resolution: rescaled and centred


def _int_argument(value, name, low, high):
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise ValueError(f"{name} must be an int {low}..{high}, not {value!r}")
    return value


def _failure(result, message, error):
    code = -result
    text = message.value.decode("utf-8", "replace")
    failure = error(f"{_ERRORS.get(code, f'error {code}')}: {text}")
    failure.code = _ERRORS.get(code, str(code))
    return failure


def to_record(template, record_format, *, finger_position=0, product_owner=0, product_type=0,
              detected_endings=False, scale=100):
    """The record of `template` in `record_format` ("iso" or "ansi") as bytes: 30 + 6n (ISO) or
    32 + 6n (ANSI) bytes for n minutiae. Raises InvalidTemplate for a template no record holds
    faithfully (a minutia outside the image or the data model, or a scale other than 100)."""
    template = Template.coerce(template)
    if record_format not in _FORMATS:
        raise ValueError(f"record format must be 'iso' or 'ansi', not {record_format!r}")
    _int_argument(finger_position, "finger_position", 0, 10)
    _int_argument(product_owner, "product_owner", 0, 0xFFFF)
    _int_argument(product_type, "product_type", 0, 0xFFFF)
    _int_argument(scale, "scale", -(1 << 31), (1 << 31) - 1)
    record = _library.byte_array(_MAX_RECORD_BYTES)
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    result = _library.call("OruTemplateToRecord", template.buffer(), _FORMATS[record_format],
                           _DETECTED if detected_endings else _VALLEY_FORK, scale,
                           finger_position, (product_owner << 16) | product_type, record,
                           _MAX_RECORD_BYTES, message, _MESSAGE_BYTES)
    if result < 0:
        raise _failure(result, message,
                       InvalidTemplate if -result in _TEMPLATE_ERRORS else ValueError)
    return bytes(record[:result])


def read_record(data, *, view=0, detected_endings=False):
    """The template of view `view` (from 0) of an ISO or ANSI record, and what was read. `data`
    must be exactly one record. Raises InvalidRecord, whose `code` names the fault."""
    raw = as_bytes(data, "record", InvalidRecord)
    _int_argument(view, "view", 0, 254)
    source = (ctypes.c_uint8 * max(len(raw), 1)).from_buffer_copy(raw or b"\0")
    feature = _library.byte_array(TEMPLATE_BYTES)
    info = _library.RecordInfo()
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    result = _library.call("OruRecordToTemplate", source, len(raw), view,
                           _DETECTED if detected_endings else _VALLEY_FORK, feature,
                           ctypes.byref(info), message, _MESSAGE_BYTES)
    if result < 0:
        raise _failure(result, message, InvalidRecord)
    read = RecordInfo(
        format=_FORMAT_NAMES[info.format], record_bytes=info.recordBytes,
        product_owner=info.productIdentifier >> 16,
        product_type=info.productIdentifier & 0xFFFF, capture_equipment=info.captureEquipment,
        image_width=info.imageWidth, image_height=info.imageHeight,
        x_resolution=info.xResolution, y_resolution=info.yResolution,
        view_count=info.viewCount, finger_position=info.fingerPosition,
        view_number=info.viewNumber, impression_type=info.impressionType,
        finger_quality=info.fingerQuality, record_minutiae=info.recordMinutiae,
        dropped_outside_frame=info.droppedOutsideFrame,
        dropped_over_limit=info.droppedOverLimit, rescaled=bool(info.rescaled))
    return Template.from_bytes(bytes(feature)), read
