"""The enrolment store: who each template belongs to, kept in a database.

`Store(url)` opens a SQLite file (a path or "sqlite:PATH", created on first use) or a PostgreSQL
server ("postgresql://...", with libpq's service files, PGPASSFILE and TLS settings); without a
URL it takes ORU_DB, then enrolments.sqlite in the current folder. Use it as a context manager,
or call close(). Calls on one Store take turns; Stores run outside the package's process-wide
lock, since they touch none of the library's shared buffers.
"""

import ctypes
import os
import threading
from typing import NamedTuple, Optional

from . import _arguments, _library
from ._arguments import UNLIMITED_ROTATION
from ._library import TEMPLATE_BYTES
from .errors import OruError
from .templates import Template, templates_bytes

DEFAULT_LEVEL = 5
DEFAULT_LOCK_TIMEOUT = 5.0
_IDENTITY_BYTES = 129

_CODES = {
    -1: "bad argument", -2: "bad url", -3: "cannot open", -4: "not a store",
    -5: "newer schema", -6: "busy", -7: "connection lost", -8: "bad input", -9: "duplicate",
    -10: "not found", -11: "database", -12: "out of memory", -13: "too short",
}


class StoreError(OruError):
    """A store operation failed; `code` names why ("busy", "bad input", "not found", ...)."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class _Candidate(ctypes.Structure):
    _fields_ = [("identity", ctypes.c_char * _IDENTITY_BYTES), ("finger", ctypes.c_int32),
                ("impression", ctypes.c_int32), ("score", ctypes.c_int32)]


class Record(NamedTuple):
    id: int
    identity: str
    finger: int
    impression: int
    template: Template
    enrolled_at: str   # UTC, ISO 8601
    source: str


class Candidate(NamedTuple):
    identity: str
    finger: int
    impression: int
    score: int


class StoreMatch(NamedTuple):
    identity: Optional[str]  # the best entry's when its score reaches the threshold
    finger: Optional[int]
    impression: Optional[int]
    score: int               # the best score
    threshold: int
    matched: bool
    top: list                # Candidate tuples, score descending


class VerifyResult(NamedTuple):
    identity: str
    finger: int              # of the best-scoring template
    impression: int
    score: int
    threshold: int
    matched: bool


_p = ctypes.POINTER
_SIGNATURES = {
    "OruStoreLastError": (ctypes.c_char_p, []),
    "OruStoreOpen": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_uint32, _p(ctypes.c_void_p)]),
    "OruStoreClose": (None, [ctypes.c_void_p]),
    "OruStoreEnrol": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32,
                                       _p(ctypes.c_uint8), ctypes.c_uint32, _p(ctypes.c_int32),
                                       ctypes.c_char_p, _p(ctypes.c_int32)]),
    "OruStoreCount": (ctypes.c_int32, [ctypes.c_void_p, _p(ctypes.c_int64)]),
    "OruStoreRemove": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, _p(ctypes.c_int64)]),
    "OruStoreReadRecords": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p,
                                             _p(ctypes.c_void_p)]),
    "OruStoreReadGallerySource": (ctypes.c_int32, [ctypes.c_void_p, _p(ctypes.c_void_p)]),
    "OruStoreRecordsCount": (ctypes.c_uint64, [ctypes.c_void_p]),
    "OruStoreRecordsNumbers": (ctypes.c_int32, [ctypes.c_void_p, _p(ctypes.c_int64),
                                                _p(ctypes.c_int32), _p(ctypes.c_int32)]),
    "OruStoreRecordsTemplates": (ctypes.c_int32, [ctypes.c_void_p, _p(ctypes.c_uint8),
                                                  ctypes.c_uint64]),
    "OruStoreRecordsText": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p,
                                             ctypes.c_uint64, _p(ctypes.c_uint64)]),
    "OruStoreRecordsFree": (None, [ctypes.c_void_p]),
    "OruStoreIdentify": (ctypes.c_int32, [ctypes.c_void_p, _p(ctypes.c_uint8), ctypes.c_int32,
                                          ctypes.c_int32, ctypes.c_uint32, _p(_Candidate),
                                          _p(ctypes.c_int32), ctypes.c_uint32, _p(_Candidate),
                                          _p(ctypes.c_uint32)]),
    "OruStoreVerify": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, _p(ctypes.c_uint8),
                                        ctypes.c_int32, ctypes.c_int32, _p(_Candidate),
                                        _p(ctypes.c_int32)]),
    "OruStoreExport": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32,
                                        ctypes.c_int32, _p(ctypes.c_uint64)]),
    "OruStoreImport": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, _p(ctypes.c_uint64)]),
}
_declared = threading.Lock()
_entries = None


def _entry(name):
    global _entries
    with _declared:
        if _entries is None:
            library = _library.library()
            entries = {}
            for entry, (result, arguments) in _SIGNATURES.items():
                function = getattr(library, entry)
                function.restype = result
                function.argtypes = arguments
                entries[entry] = function
            _entries = entries
    return _entries[name]


def _check(result):
    """`result` when it is not an error code; else raises StoreError with the library's message."""
    if result >= 0:
        return result
    message = _entry("OruStoreLastError")().decode("utf-8", "replace")
    raise StoreError(_CODES.get(result, "database"), message or f"store error {result}")


def _text(value, what):
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    encoded = value.encode("utf-8")
    if b"\0" in encoded:
        raise StoreError("bad input", f"{what} holds a NUL character")
    return encoded


def _candidate(raw):
    return Candidate(raw.identity.decode("utf-8", "replace"), raw.finger, raw.impression,
                     raw.score)


class Store:
    """An enrolment store; see the module's description."""

    def __init__(self, url=None, *, lock_timeout=DEFAULT_LOCK_TIMEOUT):
        """Opens (for SQLite creates) the store at `url`; `lock_timeout` seconds bound every wait
        for another writer's lock."""
        self._lock = threading.Lock()
        self._handle = None
        if not 0 <= lock_timeout <= 3600:
            raise ValueError(f"lock_timeout must be 0..3600 seconds, not {lock_timeout!r}")
        handle = ctypes.c_void_p()
        encoded = None if url is None else os.fsencode(url)
        _check(_entry("OruStoreOpen")(encoded, int(lock_timeout * 1000), ctypes.byref(handle)))
        self._handle = handle

    def close(self):
        with self._lock:
            if self._handle is not None:
                _entry("OruStoreClose")(self._handle)
                self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()

    def _call(self, name, *arguments):
        with self._lock:
            if self._handle is None:
                raise StoreError("closed", "the store is closed")
            return _check(_entry(name)(self._handle, *arguments))

    def enrol(self, identity, templates, *, finger=0, impressions=None, source="python"):
        """Enrols `templates` (Template objects or their bytes) of `identity` at finger position
        `finger` in one transaction: all or none. Impression numbers are the next free ones
        unless `impressions` gives them. Returns the impression numbers."""
        templates = list(templates)
        data = templates_bytes(templates)
        count = len(templates)
        numbers = (ctypes.c_int32 * max(count, 1))()
        given = None
        if impressions is not None:
            impressions = list(impressions)
            if len(impressions) != count:
                raise ValueError(f"{count} templates but {len(impressions)} impression numbers")
            given = (ctypes.c_int32 * max(count, 1))(*impressions)
        buffer = _library.byte_array(max(len(data), 1), data)
        self._call("OruStoreEnrol", _text(identity, "identity"), finger, buffer, count, given,
                   _text(source, "source"), numbers)
        return list(numbers[:count])

    def count(self):
        value = ctypes.c_int64()
        self._call("OruStoreCount", ctypes.byref(value))
        return value.value

    def remove(self, identity):
        """Removes every template of `identity`; returns how many there were."""
        removed = ctypes.c_int64()
        self._call("OruStoreRemove", _text(identity, "identity"), ctypes.byref(removed))
        return removed.value

    def _read(self, identity, *, gallery=False):
        handle = ctypes.c_void_p()
        if gallery:
            self._call("OruStoreReadGallerySource", ctypes.byref(handle))
        else:
            encoded = None if identity is None else _text(identity, "identity")
            self._call("OruStoreReadRecords", encoded, ctypes.byref(handle))
        try:
            count = _entry("OruStoreRecordsCount")(handle)
            ids = (ctypes.c_int64 * max(count, 1))()
            fingers = (ctypes.c_int32 * max(count, 1))()
            impressions = (ctypes.c_int32 * max(count, 1))()
            _check(_entry("OruStoreRecordsNumbers")(handle, ids, fingers, impressions))
            templates = (ctypes.c_uint8 * max(count * TEMPLATE_BYTES, 1))()
            _check(_entry("OruStoreRecordsTemplates")(handle, templates, count * TEMPLATE_BYTES))
            texts = []
            for field in range(3):
                needed = ctypes.c_uint64()
                _check(_entry("OruStoreRecordsText")(handle, field, None, 0,
                                                     ctypes.byref(needed)))
                out = ctypes.create_string_buffer(max(needed.value, 1))
                _check(_entry("OruStoreRecordsText")(handle, field, out, needed.value, None))
                texts.append(out.raw[:needed.value].split(b"\0")[:count])
            return (count, ids, fingers, impressions,
                    bytes(memoryview(templates)[:count * TEMPLATE_BYTES]), texts)
        finally:
            _entry("OruStoreRecordsFree")(handle)

    def records(self, identity=None):
        """The records of `identity` (None: all) by record id ascending."""
        count, ids, fingers, impressions, templates, texts = self._read(identity)
        return [Record(ids[i], texts[0][i].decode("utf-8"), fingers[i], impressions[i],
                       Template.from_bytes(templates[i * TEMPLATE_BYTES:(i + 1) * TEMPLATE_BYTES]),
                       texts[1][i].decode("utf-8"), texts[2][i].decode("utf-8", "replace"))
                for i in range(count)]

    def identities(self):
        """Every identity with its number of templates, by identity."""
        counts = {}
        for record in self.records():
            counts[record.identity] = counts.get(record.identity, 0) + 1
        return sorted(counts.items())

    def gallery_source(self):
        """`(keys, templates)`: keys a list of (identity, finger, impression) tuples, templates one
        bytes of len(keys) * 256, in the order the store's identify loads its gallery (by record
        id ascending)."""
        count, _, fingers, impressions, templates, texts = self._read(None, gallery=True)
        keys = [(texts[0][i].decode("utf-8"), fingers[i], impressions[i]) for i in range(count)]
        return keys, templates

    def identify(self, probe, *, level=DEFAULT_LEVEL, top=0, max_rotation=UNLIMITED_ROTATION,
                 threads=0):
        """Loads the store into a prepared gallery and searches it for `probe`."""
        probe = Template.coerce(probe, "probe")
        top = _arguments.count(top, "top")
        match = _Candidate()
        threshold = ctypes.c_int32()
        best = (_Candidate * max(top, 1))()
        written = ctypes.c_uint32()
        found = self._call("OruStoreIdentify", probe.buffer(), _arguments.level(level),
                           _arguments.rotation(max_rotation), _arguments.count(threads, "threads"),
                           ctypes.byref(match), ctypes.byref(threshold), top, best,
                           ctypes.byref(written))
        ranked = [_candidate(best[i]) for i in range(written.value)]
        if found:
            return StoreMatch(match.identity.decode("utf-8"), match.finger, match.impression,
                              match.score, threshold.value, True, ranked)
        return StoreMatch(None, None, None, match.score, threshold.value, False, ranked)

    def verify(self, probe, identity, *, level=DEFAULT_LEVEL, max_rotation=UNLIMITED_ROTATION):
        """Scores `probe` against every template of `identity` and keeps the best; raises
        StoreError ("not found") for an identity without templates."""
        probe = Template.coerce(probe, "probe")
        best = _Candidate()
        threshold = ctypes.c_int32()
        matched = self._call("OruStoreVerify", _text(identity, "identity"), probe.buffer(),
                             _arguments.level(level), _arguments.rotation(max_rotation),
                             ctypes.byref(best), ctypes.byref(threshold))
        return VerifyResult(identity, best.finger, best.impression, best.score, threshold.value,
                            bool(matched))

    def export(self, folder, *, format="tpl", force=False):
        """Writes every record into `folder` as IDENTITY_FINGER_IMPRESSION.tpl or .iso files;
        returns how many."""
        if format not in ("tpl", "iso"):
            raise ValueError(f"format must be 'tpl' or 'iso', not {format!r}")
        written = ctypes.c_uint64()
        self._call("OruStoreExport", os.fsencode(folder), 1 if format == "iso" else 0,
                   1 if force else 0, ctypes.byref(written))
        return written.value

    def import_folder(self, folder):
        """Enrols a folder written by export in one transaction; returns how many records."""
        read = ctypes.c_uint64()
        self._call("OruStoreImport", os.fsencode(folder), ctypes.byref(read))
        return read.value
