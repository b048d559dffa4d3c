"""A prepared gallery for one-to-many search.

Each template is prepared once, when it is added; searches then score the prepared entries on
several threads, with answers exactly those of OruMatchNEx over the same templates in the same
order. Searches run outside the package's process-wide lock, so several Python threads may search
one gallery at once; an add (or close) waits until the searches under way have finished.
"""

import contextlib
import ctypes
import threading
from typing import NamedTuple, Optional

from . import _arguments, _library
from ._arguments import UNLIMITED_ROTATION
from ._library import TEMPLATE_BYTES
from .errors import OruError
from .templates import Template, templates_bytes

DEFAULT_LEVEL = 5
_NULL_POINTER = -2
_OUT_OF_MEMORY = -1
_MOST_ENTRIES = 2**32 - 1


class SearchResult(NamedTuple):
    index: Optional[int]  # the best entry when its score reaches the threshold
    score: int            # the best score (0 for an empty gallery or an unusable probe)
    threshold: int


def _refused(entry, result):
    raise OruError(f"the library refused {entry} (result {result})")


class Gallery:
    """Templates prepared for one-to-many search, numbered 0.. in the order they were added.

    Use it as a context manager, or call close(), to free its memory at once.
    """

    def __init__(self, templates=()):
        """A gallery holding `templates` (an iterable of Template objects or their bytes)."""
        self._handle = None
        self._state = threading.Condition()
        self._searches = 0
        self._writing = False
        handle = _library.call_unlocked("OruGalleryCreate")
        if not handle:
            raise MemoryError("no memory for a gallery")
        self._handle = handle
        try:
            self.add(templates)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def entry_bytes():
        """The memory one prepared entry takes, in bytes."""
        return _library.call_unlocked("OruGalleryEntryBytes")

    @contextlib.contextmanager
    def _reading(self):
        with self._state:
            while self._writing:
                self._state.wait()
            if self._handle is None:
                raise ValueError("the gallery is closed")
            self._searches += 1
        try:
            yield self._handle
        finally:
            with self._state:
                self._searches -= 1
                if self._searches == 0:
                    self._state.notify_all()

    @contextlib.contextmanager
    def _changing(self):
        with self._state:
            while self._writing or self._searches:
                self._state.wait()
            if self._handle is None:
                raise ValueError("the gallery is closed")
            self._writing = True
        try:
            yield self._handle
        finally:
            with self._state:
                self._writing = False
                self._state.notify_all()

    def add(self, templates):
        """Adds `templates` (an iterable of Template objects or their bytes) and returns the
        index of the first one. Templates without minutiae are kept as entries that never match,
        so indices follow the templates given."""
        data = bytearray(templates_bytes(templates))
        added = len(data) // TEMPLATE_BYTES
        with self._changing() as handle:
            first = _library.call_unlocked("OruGalleryCount", handle)
            if added == 0:
                return first
            if first + added > _MOST_ENTRIES:
                raise ValueError(f"a gallery holds at most {_MOST_ENTRIES} entries")
            buffer = (ctypes.c_uint8 * len(data)).from_buffer(data)
            result = _library.call_unlocked("OruGalleryAdd", handle, buffer, added)
            if result == _OUT_OF_MEMORY:
                raise MemoryError(f"no memory to add {added} templates to the gallery")
            if result < 0:
                _refused("to add templates", result)
            return result

    def __len__(self):
        with self._reading() as handle:
            return _library.call_unlocked("OruGalleryCount", handle)

    def identify(self, probe, level=DEFAULT_LEVEL, max_rotation=UNLIMITED_ROTATION, threads=0):
        """OruMatchNEx's answer for `probe`: the lowest index of the highest score, when that
        score reaches the level's threshold, with the best score. threads 0 = every CPU the
        process may use."""
        probe = Template.coerce(probe, "probe")
        level = _arguments.level(level)
        rotation = _arguments.rotation(max_rotation)
        threads = _arguments.count(threads, "threads")
        threshold = _library.call("OruLevelThreshold", level)
        best = ctypes.c_int32()
        with self._reading() as handle:
            index = _library.call_unlocked("OruGallerySearch", handle, probe.buffer(), level,
                                           rotation, threads, ctypes.byref(best))
        if index == _NULL_POINTER:
            _refused("to search", index)
        return SearchResult(None if index < 0 else index, best.value, threshold)

    def top(self, probe, k, max_rotation=UNLIMITED_ROTATION, threads=0):
        """The best `k` entries (all of them when fewer) as (index, score) pairs, score
        descending, then index ascending; empty for an unusable probe."""
        probe = Template.coerce(probe, "probe")
        k = _arguments.count(k, "k")
        rotation = _arguments.rotation(max_rotation)
        threads = _arguments.count(threads, "threads")
        with self._reading() as handle:
            wanted = min(k, _library.call_unlocked("OruGalleryCount", handle))
            if wanted == 0:
                return []
            indices = (ctypes.c_int64 * wanted)()
            scores = (ctypes.c_uint16 * wanted)()
            found = _library.call_unlocked("OruGallerySearchTop", handle, probe.buffer(), rotation,
                                           threads, wanted, indices, scores)
        if found == _OUT_OF_MEMORY:
            raise MemoryError(f"no memory to rank the best {wanted} entries")
        if found < 0:
            _refused("to rank", found)
        return [(indices[n], scores[n]) for n in range(found)]

    def scores(self, probe, max_rotation=UNLIMITED_ROTATION, threads=0):
        """Every entry's score as OruMatchNScores gives it (all 0 for an unusable probe)."""
        probe = Template.coerce(probe, "probe")
        rotation = _arguments.rotation(max_rotation)
        threads = _arguments.count(threads, "threads")
        # Adds wait for this search, so the count cannot grow under the library's writes.
        with self._reading() as handle:
            count = _library.call_unlocked("OruGalleryCount", handle)
            scores = (ctypes.c_uint16 * max(count, 1))()
            result = _library.call_unlocked("OruGalleryScores", handle, probe.buffer(), rotation,
                                            threads, count, scores)
        if result == _NULL_POINTER:
            _refused("to score", result)
        return list(scores[:count])

    def close(self):
        """Frees the gallery, after the searches under way; later calls raise ValueError."""
        with self._state:
            while self._writing or self._searches:
                self._state.wait()
            handle, self._handle = self._handle, None
        if handle is not None:
            _library.call_unlocked("OruGalleryFree", handle)

    @property
    def closed(self):
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle is not None:
            self._handle = None
            _library.call_unlocked("OruGalleryFree", handle)

    def __repr__(self):
        if self._handle is None:
            return "<oruscanner.Gallery closed>"
        return f"<oruscanner.Gallery of {len(self)} entries>"
