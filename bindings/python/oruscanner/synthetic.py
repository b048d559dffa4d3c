"""Synthetic fingerprints: impressions of fingers drawn from seeds, the same on every machine."""

from . import _library
from ._library import IMAGE_BYTES
from .errors import OruError

_SEED_LIMIT = 1 << 64
_IMPRESSION_LIMIT = 1 << 32


def check_seed(finger_seed):
    if (not isinstance(finger_seed, int) or isinstance(finger_seed, bool)
            or not 0 <= finger_seed < _SEED_LIMIT):
        raise ValueError(f"a finger seed is an int in 0..2**64-1, not {finger_seed!r}")
    return finger_seed


def check_impression(impression):
    if (not isinstance(impression, int) or isinstance(impression, bool)
            or not 0 <= impression < _IMPRESSION_LIMIT):
        raise ValueError(f"an impression number is an int in 0..2**32-1, not {impression!r}")
    return impression


def synth_impression(finger_seed, impression=0):
    """Impression number `impression` of the synthetic finger `finger_seed`: a 256 x 296 gray
    image (75,776 bytes), dark ridges on a light background, white where the finger does not
    touch."""
    image = _library.byte_array(IMAGE_BYTES)
    if _library.call("OruSynthImpression", check_seed(finger_seed), check_impression(impression),
                     image) != 0:
        raise OruError("the synthetic impression could not be made")
    return bytes(image)


def finger_class(finger_seed):
    """The pattern class of a synthetic finger: "arch", "tented arch", "left loop", "right loop"
    or "whorl"."""
    return _library.call("OruSynthFingerClass", check_seed(finger_seed)).decode()
