"""Scanners as the device exports see them: discovery, opening, capture, identity, LED, card."""

import ctypes
import weakref
from typing import NamedTuple

from . import _library
from ._buffers import as_bytes
from ._library import IDENTITY_BYTES, IMAGE_BYTES, MAX_DEVICES, NAME_SLOT_BYTES
from .errors import DeviceError

# The finger flag the library never writes: it shows that a capture read no frame.
_UNTOUCHED_FLAG = 0xFFFF

_open_scanners = weakref.WeakValueDictionary()
_last_found = [0]


class Capture(NamedTuple):
    image: bytes  # 75,776 bytes, row 0 first
    finger: bool  # a finger lies on the sensor well enough to be processed


def devices():
    """Discovers the attached scanners and returns their names ("OruScanner 1", ...). Discovery
    closes every open device first: Scanner objects opened before it are closed."""
    names = ctypes.create_string_buffer(MAX_DEVICES * NAME_SLOT_BYTES)
    with _library.locked():
        for scanner in list(_open_scanners.values()):
            scanner._closed = True
        _open_scanners.clear()
        count = _library.call("OruFindDevice", names)
        _last_found[0] = count
    raw = names.raw
    return [raw[slot * NAME_SLOT_BYTES:(slot + 1) * NAME_SLOT_BYTES].split(b"\0", 1)[0].decode()
            for slot in range(count)]


class Scanner:
    """An open scanner, by its index in the list of the last `devices()` call; a context manager
    that closes it."""

    def __init__(self, index=0):
        if not isinstance(index, int) or isinstance(index, bool) or not 0 <= index < MAX_DEVICES:
            raise ValueError(f"a device index is 0..{MAX_DEVICES - 1}, not {index!r}")
        self.index = index
        self._closed = True
        with _library.locked():
            if index in _open_scanners:
                raise DeviceError(f"device {index} is open already")
            if _library.call("OruOpenDevice", index, 0) != 0:
                raise DeviceError(f"device {index} did not open ({_last_found[0]} found by the "
                                  "last discovery)")
            self._closed = False
            _open_scanners[index] = self

    @property
    def closed(self):
        return self._closed

    def close(self):
        """Closes the device; closing a closed scanner does nothing."""
        with _library.locked():
            if self._closed:
                return
            self._closed = True
            _open_scanners.pop(self.index, None)
            if _library.call("OruCloseDevice", self.index) != 0:
                raise DeviceError(f"device {self.index} did not close")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if not getattr(self, "_closed", True):
            try:
                self.close()
            except Exception:
                pass

    def __repr__(self):
        state = "closed" if self._closed else "open"
        return f"Scanner({self.index}, {state})"

    def _check_open(self):
        if self._closed:
            raise DeviceError(f"device {self.index} is closed")

    def capture(self):
        """Reads one frame and tests it for a finger. Raises DeviceError when no frame was read."""
        image = _library.byte_array(IMAGE_BYTES)
        flag = ctypes.c_uint16(_UNTOUCHED_FLAG)
        with _library.locked():
            self._check_open()
            accepted = _library.call("OruGetImage", self.index, image, ctypes.byref(flag))
        if flag.value == _UNTOUCHED_FLAG:
            raise DeviceError(f"device {self.index} delivered no frame")
        return Capture(bytes(image), accepted == 1)

    def wait_for_finger(self, max_captures=100):
        """Captures until a finger is present; raises DeviceError after `max_captures` frames
        without one."""
        for _ in range(max_captures):
            capture = self.capture()
            if capture.finger:
                return capture
        raise DeviceError(f"no finger on device {self.index} in {max_captures} captures")

    def read_identity(self):
        """The 256-byte identity block."""
        block = _library.byte_array(IDENTITY_BYTES)
        with _library.locked():
            self._check_open()
            if _library.call("OruGetID", self.index, block) != 0:
                raise DeviceError(f"device {self.index} did not deliver its identity block")
        return bytes(block)

    def write_identity(self, block):
        """Writes the 256-byte identity block."""
        data = as_bytes(block, "identity block")
        if len(data) != IDENTITY_BYTES:
            raise ValueError(f"an identity block is {IDENTITY_BYTES} bytes, not {len(data)}")
        with _library.locked():
            self._check_open()
            if _library.call("OruSetID", self.index, _library.byte_array(IDENTITY_BYTES, data)):
                raise DeviceError(f"device {self.index} did not take the identity block")

    def set_led(self, on):
        """Switches the illumination LED on or off."""
        with _library.locked():
            self._check_open()
            if _library.call("OruOpenLED" if on else "OruCloseLED", self.index) != 0:
                raise DeviceError(f"device {self.index} did not switch its LED")

    def card_number(self):
        """The card number. The library leaves its out-value alone when the read fails, so the read
        is repeated with a second start value before a failure is reported."""
        with _library.locked():
            self._check_open()
            for start in (0, 0xFFFFFFFF):
                number = ctypes.c_uint32(start)
                _library.call("OruGetCard", self.index, ctypes.byref(number))
                if number.value != start:
                    return number.value
        raise DeviceError(f"device {self.index} did not deliver its card number")
