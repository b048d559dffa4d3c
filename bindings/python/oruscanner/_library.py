"""Loads libOruScanner.so and declares the C signatures of what the package calls.

The library's exports keep process-wide buffers and take no lock, so calls of the exports go
through `call`, which holds one process-wide lock: threads of one process may use the package
freely. Extraction and matching go instead through caller-owned contexts (`context`), one per call
running at once, and galleries keep their own state and locks: their entries are called through
`call_unlocked`, so several threads extract, match and search at once (ctypes lets go of the
interpreter's lock during a call).
"""

import atexit
import contextlib
import ctypes
import os
import threading
from pathlib import Path

from .errors import LibraryNotFound
from ._version import __version__

LIBRARY_VARIABLE = "ORU_LIBRARY"
LIBRARY_NAME = "libOruScanner.so"
# The soname of the major version the package speaks, which an installed runtime provides.
LIBRARY_SONAME = f"{LIBRARY_NAME}.{__version__.split('.')[0]}"

IMAGE_WIDTH = 256
IMAGE_HEIGHT = 296
IMAGE_BYTES = IMAGE_WIDTH * IMAGE_HEIGHT
TEMPLATE_BYTES = 256
MAX_PACKET_BYTES = 702
IDENTITY_BYTES = 256
NAME_SLOT_BYTES = 128
MAX_DEVICES = 5

_bytes = ctypes.POINTER(ctypes.c_uint8)
_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_u16 = ctypes.c_uint16


class SimulatedScannerState(ctypes.Structure):
    _fields_ = [
        ("ledOn", _i32),
        ("linkOpen", _i32),
        ("cardNumber", _u32),
        ("captures", _i32),
        ("protocolErrors", _i32),
    ]


class RecordInfo(ctypes.Structure):
    _fields_ = [
        ("format", _i32),
        ("recordBytes", _u32),
        ("productIdentifier", _u32),
        ("captureEquipment", _i32),
        ("imageWidth", _i32),
        ("imageHeight", _i32),
        ("xResolution", _i32),
        ("yResolution", _i32),
        ("viewCount", _i32),
        ("fingerPosition", _i32),
        ("viewNumber", _i32),
        ("impressionType", _i32),
        ("fingerQuality", _i32),
        ("recordMinutiae", _i32),
        ("droppedOutsideFrame", _i32),
        ("droppedOverLimit", _i32),
        ("rescaled", _i32),
    ]


_EXPORTS = {
    "OruFindDevice": (_u16, [ctypes.c_char_p]),
    "OruOpenDevice": (_i32, [_u32, _u32]),
    "OruCloseDevice": (_i32, [_u32]),
    "OruGetID": (_i32, [_u32, _bytes]),
    "OruSetID": (_i32, [_u32, _bytes]),
    "OruOpenLED": (_i32, [_u32]),
    "OruCloseLED": (_i32, [_u32]),
    "OruGetImage": (_i32, [_u32, _bytes, ctypes.POINTER(_u16)]),
    "OruSaveHueBMPFile": (_i32, [ctypes.c_char_p, _bytes]),
    "OruSaveClrBMPFile": (_i32, [ctypes.c_char_p, _bytes]),
    "OruPackFeature": (_u16, [_bytes, _bytes, _bytes]),
    "OruUnpackFeature": (_i32, [_bytes, _bytes, _bytes]),
    "OruProcess": (_i32, [_bytes, _bytes, _bytes, _u32, _u32, _i32]),
    "OruMatch": (_i32, [_bytes, _bytes, _i32, _i32]),
    "OruMatchN": (_i32, [_bytes, _bytes, _u32, _i32, _i32]),
    "OruMatchNEx": (_i32, [_bytes, _bytes, _u32, _i32, _i32]),
    "OruGetCard": (None, [_u32, ctypes.POINTER(_u32)]),
}

_EXTRAS = {
    "OruExtrasVersion": (_i32, []),
    "OruLevelThreshold": (_i32, [_i32]),
    "OruScoreTemplates": (_i32, [_bytes, _bytes, _i32, _i32]),
    "OruMatchNScores": (_i32, [_bytes, _bytes, _u32, _i32, ctypes.POINTER(_u16)]),
    "OruUseSimulator": (_i32, [_u16]),
    "OruUseSystemDevices": (None, []),
    "OruSimulatorAttach": (_i32, [ctypes.c_char, _i32]),
    "OruSimulatorDetach": (_i32, [ctypes.c_char]),
    "OruSimulatorSetFrames": (_i32, [ctypes.c_char, _bytes, _u32]),
    "OruSimulatorSetFault": (_i32, [ctypes.c_char, _i32, ctypes.c_int64]),
    "OruSimulatorSetCard": (_i32, [ctypes.c_char, _u32]),
    "OruSimulatorSetIdentity": (_i32, [ctypes.c_char, _bytes]),
    "OruSimulatorGetIdentity": (_i32, [ctypes.c_char, _bytes]),
    "OruSimulatorGetState": (_i32, [ctypes.c_char, ctypes.POINTER(SimulatedScannerState)]),
    "OruSimulatorProtocolErrors": (_i32, [ctypes.c_char_p, _u32]),
    "OruSimulatorOpenHandles": (_i32, []),
    "OruSimulatorSetTouches": (
        _i32, [ctypes.c_char, ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(_u32), _u32, _i32,
               _i32]),
    "OruSynthImpression": (_i32, [ctypes.c_uint64, _u32, _bytes]),
    "OruSynthFingerClass": (ctypes.c_char_p, [ctypes.c_uint64]),
    "OruTemplateToRecord": (_i32, [_bytes, _i32, _i32, _i32, _i32, _u32, _bytes, _u32,
                                   ctypes.c_char_p, _u32]),
    "OruRecordToTemplate": (_i32, [_bytes, _u32, _i32, _i32, _bytes,
                                   ctypes.POINTER(RecordInfo), ctypes.c_char_p, _u32]),
}

_GALLERY = {
    "OruGalleryCreate": (ctypes.c_void_p, []),
    "OruGalleryFree": (None, [ctypes.c_void_p]),
    "OruGalleryAdd": (ctypes.c_int64, [ctypes.c_void_p, _bytes, _u32]),
    "OruGalleryCount": (_u32, [ctypes.c_void_p]),
    "OruGallerySearch": (ctypes.c_int64, [ctypes.c_void_p, _bytes, _i32, _i32, _u32,
                                          ctypes.POINTER(_i32)]),
    "OruGallerySearchTop": (_i32, [ctypes.c_void_p, _bytes, _i32, _u32, _u32,
                                   ctypes.POINTER(ctypes.c_int64), ctypes.POINTER(_u16)]),
    "OruGalleryScores": (ctypes.c_int64,
                         [ctypes.c_void_p, _bytes, _i32, _u32, _u32, ctypes.POINTER(_u16)]),
    "OruGalleryEntryBytes": (_u32, []),
}

_QUALITY = {
    "OruImageQuality": (_i32, [_bytes, ctypes.POINTER(_i32), ctypes.POINTER(_u32)]),
    "OruExtractWithQuality": (_i32, [_bytes, _bytes, ctypes.POINTER(_i32), ctypes.POINTER(_u32),
                                     _bytes]),
    "OruQualityReasonMessage": (ctypes.c_char_p, [_u32]),
    "OruQualityReasonHint": (ctypes.c_char_p, [_u32]),
}

_CONTEXT = {
    "OruContextCreate": (ctypes.c_void_p, []),
    "OruContextFree": (None, [ctypes.c_void_p]),
    "OruContextExtract": (_i32, [ctypes.c_void_p, _bytes, _bytes, _bytes, _u32, _u32, _i32]),
    "OruContextPrepare": (_i32, [ctypes.c_void_p, _bytes]),
    "OruContextScore": (_i32, [ctypes.c_void_p, _bytes, _i32, _i32]),
    "OruContextScoreGallery": (_i32, [ctypes.c_void_p, _bytes, _u32, _i32,
                                      ctypes.POINTER(_u16)]),
}

SCORE_FULL = 0

_lock = threading.RLock()
_library = None
# Contexts not in use; one is made whenever every other is busy, so there are never more than the
# most calls that ran at once.
_idle_contexts = []
_contexts_lock = threading.Lock()


def _candidates():
    configured = os.environ.get(LIBRARY_VARIABLE)
    if configured:
        return [configured]
    return [str(Path(__file__).resolve().with_name(LIBRARY_NAME)), LIBRARY_SONAME, LIBRARY_NAME]


def _declare(library, table):
    for name, (result, arguments) in table.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise LibraryNotFound(f"{library._name} has no entry {name}: it is older than the "
                                  "package") from None
        function.restype = result
        function.argtypes = arguments


def _load():
    failures = []
    for candidate in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
            continue
        _declare(library, _EXPORTS)
        _declare(library, _EXTRAS)
        _declare(library, _GALLERY)
        _declare(library, _QUALITY)
        _declare(library, _CONTEXT)
        return library
    raise LibraryNotFound(
        f"cannot load {LIBRARY_NAME}; set {LIBRARY_VARIABLE} to its path or put it beside the "
        "oruscanner package (" + "; ".join(failures) + ")")


def library():
    """The loaded library, loaded on first use. Once loaded, it is returned without the lock, so
    that the calls made outside the lock never wait for it."""
    global _library
    if _library is None:
        with _lock:
            if _library is None:
                _library = _load()
    return _library


def loaded_path():
    """The file of the loaded library, as the process mapped it."""
    library()
    with open("/proc/self/maps", encoding="utf-8") as maps:
        for line in maps:
            path = line.split(maxsplit=5)[-1].strip()
            if Path(path).name.startswith(LIBRARY_NAME):
                return path
    raise LibraryNotFound(f"{LIBRARY_NAME} is loaded but not among the process's mappings")


def call(name, *arguments):
    """Calls entry `name` of the library under the process-wide lock."""
    with _lock:
        return getattr(library(), name)(*arguments)


def call_unlocked(name, *arguments):
    """Calls entry `name` without the process-wide lock: only for the gallery and context entries
    and pure functions, which touch none of the library's shared buffers."""
    return getattr(library(), name)(*arguments)


@contextlib.contextmanager
def context():
    """A caller-owned context of the library that no other call uses until the block ends: its
    extraction buffers and matcher are the calling thread's alone."""
    with _contexts_lock:
        handle = _idle_contexts.pop() if _idle_contexts else None
    if handle is None:
        handle = library().OruContextCreate()
        if not handle:
            raise MemoryError("the library could not make a context")
    try:
        yield handle
    finally:
        with _contexts_lock:
            _idle_contexts.append(handle)


@atexit.register
def _free_idle_contexts():
    with _contexts_lock:
        while _idle_contexts:
            _library.OruContextFree(_idle_contexts.pop())


def locked():
    """The process-wide lock, for sequences of calls that must not interleave with others."""
    return _lock


def byte_array(size, initial=None):
    """A ctypes byte buffer of `size` bytes, zeroed or filled from the start of `initial`."""
    buffer = (ctypes.c_uint8 * size)()
    if initial is not None:
        ctypes.memmove(buffer, bytes(initial[:size]), min(len(initial), size))
    return buffer
