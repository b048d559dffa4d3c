"""Template extraction from a 256 x 296 gray image, and bitmap files."""

import os
from typing import NamedTuple, Optional

from . import _library
from ._buffers import image_bytes
from ._library import IMAGE_BYTES, TEMPLATE_BYTES
from .errors import OruError
from .templates import Template

# Extraction reports a template with fewer minutiae than this as a weak one.
MIN_GOOD_MINUTIAE = 6
OUTPUTS = ("ridge_map", "skeleton")


class Extraction(NamedTuple):
    template: Template
    image: Optional[bytes]  # the requested picture, 75,776 bytes, or None
    few_minutiae: bool      # fewer than 6 minutiae: a weak template


def _scale(scale_percent):
    if not isinstance(scale_percent, int) or not -32768 <= scale_percent <= 32767:
        raise ValueError(f"scale_percent must be an int in -32768..32767, not {scale_percent!r}")
    return scale_percent


def process(image, *, output=None, mark=False, scale_percent=100):
    """Extracts the template of `image` and, when `output` is "ridge_map" (0 and 1) or "skeleton"
    (the labelled skeleton), that picture too; with `mark`, each minutia is drawn on it as a small
    ring with a tail along its direction (2 for ridge endings, 3 for bifurcations). Minutia
    coordinates are scaled by scale_percent."""
    if output is not None and output not in OUTPUTS:
        raise ValueError(f"output must be one of {OUTPUTS} or None, not {output!r}")
    pixels = _library.byte_array(IMAGE_BYTES, image_bytes(image))
    feature = _library.byte_array(TEMPLATE_BYTES)
    picture = _library.byte_array(IMAGE_BYTES) if output is not None else None
    copy_mode = 0 if output in (None, "ridge_map") else 1
    scale = _scale(scale_percent)
    with _library.context() as context:
        weak = _library.call_unlocked("OruContextExtract", context, pixels, feature, picture,
                                      copy_mode, 1 if mark else 0, scale)
    return Extraction(Template.from_bytes(bytes(feature)),
                      bytes(picture) if picture is not None else None, weak == 1)


def extract(image, *, scale_percent=100):
    """The feature template of a 256 x 296 gray image (75,776 bytes, row 0 first)."""
    return process(image, scale_percent=scale_percent).template


def save_bitmap(path, image, *, marked=False):
    """Writes `image` as an 8-bit bitmap file; with `marked`, pixel values 1 and 2 show blue and
    red. Raises OruError when the file cannot be created."""
    pixels = _library.byte_array(IMAGE_BYTES, image_bytes(image))
    entry = "OruSaveClrBMPFile" if marked else "OruSaveHueBMPFile"
    if _library.call(entry, os.fsencode(path), pixels) != 0:
        raise OruError(f"cannot create the bitmap file {os.fspath(path)!r}")
