"""Verification and identification with their scores."""

import ctypes
from typing import NamedTuple, Optional, Tuple

from . import _arguments, _library
from ._arguments import UNLIMITED_ROTATION
from ._library import TEMPLATE_BYTES
from .errors import OruError
from .gallery import Gallery
from .templates import Template

DEFAULT_LEVEL = 5
# From this many entries identify prepares them in a Gallery (the same scores). A gallery gives
# each thread blocks of 1,024 entries and starts its threads when made, so a single search
# outruns OruMatchNScores only from about two blocks on.
PREPARED_GALLERY_ENTRIES = 2048


class MatchResult(NamedTuple):
    score: int
    threshold: int
    matched: bool  # score >= threshold


class IdentifyResult(NamedTuple):
    index: Optional[int]     # the best gallery entry when its score reaches the threshold
    score: int               # the best score (0 for an empty gallery or an unusable probe)
    threshold: int
    scores: Tuple[int, ...]  # the score of every entry, as the search ranks them


def level_threshold(level=DEFAULT_LEVEL):
    """The score a candidate must reach at a security level 0..9: 20..75; any other level raises
    ValueError."""
    return _library.call_unlocked("OruLevelThreshold", _arguments.level(level))


def score(reference, candidate, *, max_rotation=UNLIMITED_ROTATION):
    """The similarity score of two templates (0 when either holds no minutia)."""
    reference = Template.coerce(reference, "reference")
    candidate = Template.coerce(candidate, "candidate")
    rotation = _arguments.rotation(max_rotation)
    with _library.context() as context:
        # An unusable reference leaves nothing prepared, and the score is then 0.
        _library.call_unlocked("OruContextPrepare", context, reference.buffer())
        result = _library.call_unlocked("OruContextScore", context, candidate.buffer(), rotation,
                                        _library.SCORE_FULL)
    if result < 0:
        raise OruError(f"the library refused to score (result {result})")
    return result


def match(reference, candidate, level=DEFAULT_LEVEL, max_rotation=UNLIMITED_ROTATION):
    """Verifies `candidate` against `reference` at a security level, as OruMatch decides."""
    threshold = level_threshold(level)
    value = score(reference, candidate, max_rotation=max_rotation)
    return MatchResult(value, threshold, value >= threshold)


def identify(probe, gallery, level=DEFAULT_LEVEL, max_rotation=UNLIMITED_ROTATION):
    """Searches `gallery` (a sequence of templates) for the best match of `probe`, as OruMatchNEx
    does: the lowest index of the highest score, when that score reaches the level's threshold.
    For many searches of one gallery, a Gallery prepares its entries once."""
    threshold = level_threshold(level)
    probe = Template.coerce(probe, "probe")
    entries = [Template.coerce(entry, f"gallery entry {index}")
               for index, entry in enumerate(gallery)]
    rotation = _arguments.rotation(max_rotation)
    if not entries:
        return IdentifyResult(None, 0, threshold, ())
    if len(entries) >= PREPARED_GALLERY_ENTRIES:
        with Gallery(entries) as prepared:
            values = tuple(prepared.scores(probe, max_rotation=rotation))
    else:
        buffer = _library.byte_array(TEMPLATE_BYTES * len(entries),
                                     b"".join(bytes(entry) for entry in entries))
        scores = (ctypes.c_uint16 * len(entries))()
        with _library.context() as context:
            _library.call_unlocked("OruContextPrepare", context, probe.buffer())
            result = _library.call_unlocked("OruContextScoreGallery", context, buffer,
                                            len(entries), rotation, scores)
        if result == -2:
            raise OruError("the library refused to search (null pointer)")
        values = tuple(scores)
    best = max(values)
    index = values.index(best) if best >= threshold else None
    return IdentifyResult(index, best, threshold, values)
