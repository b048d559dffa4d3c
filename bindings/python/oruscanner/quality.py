"""Image quality: a score 0..100 for a 256 x 296 gray image, the reasons it is weak with their
messages and hints, and a quality per minutia, from the same extraction as `extract`."""

import ctypes
from typing import NamedTuple, Tuple

from . import _library
from ._buffers import image_bytes
from ._library import IMAGE_BYTES, TEMPLATE_BYTES
from .templates import MAX_MINUTIAE, Template

# Reason names in bit order; bit i of the library's reason mask is REASONS[i].
REASONS = ("too-little-finger", "off-centre-left", "off-centre-right", "off-centre-up",
           "off-centre-down", "too-light", "too-dark", "low-contrast", "broken-flow",
           "few-minutiae")
# Below this score an enrolment should refuse an image unless forced.
ENROL_MIN_QUALITY = 40


class Quality(NamedTuple):
    score: int                 # 0..100
    reasons: Tuple[str, ...]   # names from REASONS, in bit order
    messages: Tuple[str, ...]  # one line per reason: what is wrong
    hints: Tuple[str, ...]     # one line per reason: what to do


class QualifiedExtraction(NamedTuple):
    template: Template
    quality: Quality
    minutia_quality: Tuple[int, ...]  # 1..100 per template minutia, in template order


def _text(entry, bit):
    return _library.call(entry, bit).decode("utf-8")


def _quality(score, mask):
    bits = [1 << i for i in range(len(REASONS)) if mask & (1 << i)]
    return Quality(score, tuple(REASONS[bit.bit_length() - 1] for bit in bits),
                   tuple(_text("OruQualityReasonMessage", bit) for bit in bits),
                   tuple(_text("OruQualityReasonHint", bit) for bit in bits))


def extract_with_quality(image):
    """The template of `image` (as `extract` makes it) with the image's quality and a quality per
    minutia, from one extraction."""
    pixels = _library.byte_array(IMAGE_BYTES, image_bytes(image))
    feature = _library.byte_array(TEMPLATE_BYTES)
    per_minutia = _library.byte_array(MAX_MINUTIAE)
    score = ctypes.c_int32()
    mask = ctypes.c_uint32()
    _library.call("OruExtractWithQuality", pixels, feature, ctypes.byref(score),
                  ctypes.byref(mask), per_minutia)
    template = Template.from_bytes(bytes(feature))
    return QualifiedExtraction(template, _quality(score.value, mask.value),
                               tuple(per_minutia[:len(template.minutiae)]))


def quality(image):
    """The quality of a 256 x 296 gray image (75,776 bytes, row 0 first)."""
    pixels = _library.byte_array(IMAGE_BYTES, image_bytes(image))
    score = ctypes.c_int32()
    mask = ctypes.c_uint32()
    _library.call("OruImageQuality", pixels, ctypes.byref(score), ctypes.byref(mask))
    return _quality(score.value, mask.value)
