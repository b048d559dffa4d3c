"""Verification and identification with their scores."""

import ctypes
from typing import NamedTuple, Optional, Tuple

from . import _library
from ._library import TEMPLATE_BYTES
from .errors import OruError
from .templates import Template

DEFAULT_LEVEL = 5
UNLIMITED_ROTATION = 180
_FULL_SCORE = 0


class MatchResult(NamedTuple):
    score: int
    threshold: int
    matched: bool  # score >= threshold


class IdentifyResult(NamedTuple):
    index: Optional[int]     # the best gallery entry when its score reaches the threshold
    score: int               # the best score (0 for an empty gallery or an unusable probe)
    threshold: int
    scores: Tuple[int, ...]  # the score of every entry, as the search ranks them


def _level(level):
    if not isinstance(level, int) or isinstance(level, bool) or not -32768 <= level <= 32767:
        raise ValueError(f"level must be an int (0..9; others mean 5), not {level!r}")
    return level


def _rotation(max_rotation):
    if (not isinstance(max_rotation, int) or isinstance(max_rotation, bool)
            or max_rotation < 0):
        raise ValueError(f"max_rotation must be an int of 0 or more degrees, not {max_rotation!r}")
    # 180 or more is unlimited; limiting here keeps a large value from wrapping to a small one.
    return min(max_rotation, UNLIMITED_ROTATION)


def level_threshold(level=DEFAULT_LEVEL):
    """The score a candidate must reach at a security level: 20..75 for levels 0..9, 50 for any
    other level."""
    return _library.call("OruLevelThreshold", _level(level))


def score(reference, candidate, *, max_rotation=UNLIMITED_ROTATION):
    """The similarity score of two templates (0 when either holds no minutia)."""
    reference = Template.coerce(reference, "reference")
    candidate = Template.coerce(candidate, "candidate")
    result = _library.call("OruScoreTemplates", reference.buffer(), candidate.buffer(),
                           _rotation(max_rotation), _FULL_SCORE)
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
    does: the lowest index of the highest score, when that score reaches the level's threshold."""
    threshold = level_threshold(level)
    probe = Template.coerce(probe, "probe")
    entries = [Template.coerce(entry, f"gallery entry {index}")
               for index, entry in enumerate(gallery)]
    rotation = _rotation(max_rotation)
    if not entries:
        return IdentifyResult(None, 0, threshold, ())
    buffer = _library.byte_array(TEMPLATE_BYTES * len(entries),
                                 b"".join(bytes(entry) for entry in entries))
    scores = (ctypes.c_uint16 * len(entries))()
    result = _library.call("OruMatchNScores", probe.buffer(), buffer, len(entries), rotation,
                           scores)
    if result == -2:
        raise OruError("the library refused to search (null pointer)")
    values = tuple(scores)
    best = max(values)
    index = values.index(best) if best >= threshold else None
    return IdentifyResult(index, best, threshold, values)
