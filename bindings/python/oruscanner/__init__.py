"""Fingerprint extraction, templates, packets, matching and scanners over libOruScanner.so.

The library is found through the environment variable ORU_LIBRARY (a path to the file), else
beside this package, else by the system's loader. Extraction and matching run on contexts of
their own and a Gallery keeps its own locks, so threads extract, match and search in parallel;
every other call into the library holds one process-wide lock.
"""

from .devices import Capture, Scanner, devices
from .errors import (DeviceError, InvalidImage, InvalidPacket, InvalidRecord, InvalidTemplate,
                     LibraryNotFound, OruError)
from .extraction import Extraction, extract, process, save_bitmap
from .gallery import Gallery, SearchResult
from .images import load_image
from .matching import IdentifyResult, MatchResult, identify, level_threshold, match, score
from .quality import (ENROL_MIN_QUALITY, REASONS, QualifiedExtraction, Quality,
                      extract_with_quality, quality)
from .records import RecordInfo, read_record, to_record
from .simulator import FAULTS, SimulatedScanner, Simulator
from .store import Store, StoreError
from .synthetic import finger_class, synth_impression
from .templates import (BIFURCATION, MAX_MINUTIAE, RIDGE_ENDING, Minutia, Template, pack,
                        unpack)
from .templates import KIND_NAMES
from ._version import __version__
from ._library import IMAGE_BYTES, IMAGE_HEIGHT, IMAGE_WIDTH, LIBRARY_VARIABLE

__all__ = [
    "BIFURCATION", "Capture", "DeviceError", "Extraction", "FAULTS", "Gallery",
    "IMAGE_BYTES", "IMAGE_HEIGHT", "IMAGE_WIDTH", "IdentifyResult", "InvalidImage", "InvalidPacket",
    "InvalidRecord", "InvalidTemplate", "LIBRARY_VARIABLE", "LibraryNotFound", "MAX_MINUTIAE",
    "MatchResult", "Minutia", "OruError", "RIDGE_ENDING", "RecordInfo", "Scanner", "SearchResult",
    "SimulatedScanner", "Simulator", "Store", "StoreError", "Template", "devices", "extract",
    "finger_class", "identify",
    "level_threshold", "match", "pack", "process", "read_record", "save_bitmap", "score",
    "synth_impression", "to_record", "unpack",
    "ENROL_MIN_QUALITY", "QualifiedExtraction", "Quality", "REASONS", "extract_with_quality",
    "quality", "KIND_NAMES", "load_image",
]
