"""Reading caller buffers: bytes, bytearray, memoryview or anything with the buffer protocol."""

from ._library import IMAGE_BYTES, IMAGE_HEIGHT, IMAGE_WIDTH
from .errors import InvalidImage


def as_bytes(value, what, error=ValueError):
    """The bytes of a buffer of single bytes, in C order. TypeError for something that is no
    buffer (or text); `error` for a buffer whose items are wider than one byte."""
    if isinstance(value, str):
        raise TypeError(f"{what} must be bytes-like, not str")
    try:
        view = memoryview(value)
    except TypeError:
        raise TypeError(f"{what} must be bytes-like, not {type(value).__name__}") from None
    with view:
        if view.itemsize != 1:
            raise error(f"{what} must have one byte per item, not {view.itemsize}")
        return view.tobytes()


def image_bytes(image, what="image"):
    """The 75,776 bytes of a 256 x 296 gray image (row 0 first, 0 black, 255 white)."""
    data = as_bytes(image, what, InvalidImage)
    if len(data) != IMAGE_BYTES:
        raise InvalidImage(
            f"{what} must be {IMAGE_BYTES} bytes ({IMAGE_WIDTH} x {IMAGE_HEIGHT} pixels, one byte "
            f"each), not {len(data)}")
    return data
