"""The built-in scanner simulator: while a Simulator is open, the device functions see its
drives instead of the system's SCSI generic devices."""

import ctypes

from . import _library
from .devices import _open_scanners
from ._buffers import as_bytes, image_bytes
from ._library import IDENTITY_BYTES, IMAGE_BYTES
from .errors import DeviceError
from .synthetic import check_impression, check_seed

_KINDS = {"scanner": 1, "scanner_cdrom": 2, "disc": 3, "fixed_disk": 4}
# Faults a scanner can show; the counted ones take a number, the others a truth value.
FAULTS = {
    "unplugged": 1,
    "fail_reads": 2,
    "short_reply": 3,
    "wrong_identify_status": 4,
    "wrong_probe_header": 5,
    "announced_frame_length": 6,
    "fail_open_link": 7,
    "fail_close_link": 8,
    "short_transfer": 9,
}
# The counted faults with the largest count each takes.
_COUNTED_FAULTS = {"short_reply": 0xFFFFFFFF, "announced_frame_length": 0xFFFF,
                   "short_transfer": 0xFFFFFFFF}


def _close_open_scanners():
    for scanner in list(_open_scanners.values()):
        try:
            scanner.close()
        except DeviceError:
            pass  # the slot is empty all the same


def _letter(letter):
    upper = letter.upper() if isinstance(letter, str) and len(letter) == 1 else ""
    if len(upper) != 1 or not "A" <= upper <= "Z":
        raise ValueError(f"a drive letter is one of A..Z, not {letter!r}")
    return upper.encode()


class Simulator:
    """Simulated drives in place of the system's devices, until `close()` (or the end of a `with`),
    which switches back to the system's devices. There is at most one open Simulator at a time. It
    starts with a fixed disk on C and `scanners` scanners on E, F, ... with card numbers 1, 2, ...
    (`scanners` lists them)."""

    _open = None

    def __init__(self, scanners=0):
        if isinstance(scanners, bool) or not isinstance(scanners, int) or not 0 <= scanners <= 22:
            raise ValueError(f"a simulator starts with 0..22 scanners, not {scanners!r}")
        with _library.locked():
            if Simulator._open is not None:
                raise DeviceError("a simulator is open already")
            _close_open_scanners()
            if _library.call("OruUseSimulator", scanners) != 0:
                raise DeviceError("the simulator could not be made")
            Simulator._open = self
        self._closed = False
        self._scanners = {}
        self.scanners = []
        for index in range(scanners):
            code = chr(ord("E") + index).encode()
            scanner = SimulatedScanner(self, code)
            self._scanners[code] = scanner
            self.scanners.append(scanner)

    def _live(self):
        if self._closed:
            raise DeviceError("the simulator is closed")

    def close(self):
        """Closes the devices opened through the package and switches back to the system's
        devices."""
        with _library.locked():
            if self._closed:
                return
            _close_open_scanners()
            _library.call("OruUseSystemDevices")
            self._closed = True
            Simulator._open = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _attach(self, letter, kind):
        code = _letter(letter)
        self._live()
        if _library.call("OruSimulatorAttach", code, _KINDS[kind]) != 0:
            raise DeviceError(f"cannot attach a {kind} on {letter!r}")
        self._scanners.pop(code, None)
        return code

    def attach_scanner(self, letter="E", *, cdrom=False):
        """A fresh scanner on drive `letter` (removable, or a CD-ROM drive with `cdrom`): zero
        identity block, LED off, card number 0, an empty white sensor."""
        code = self._attach(letter, "scanner_cdrom" if cdrom else "scanner")
        scanner = SimulatedScanner(self, code)
        self._scanners[code] = scanner
        return scanner

    def attach_disc(self, letter):
        """A CD-ROM drive holding a disc that is no scanner."""
        self._attach(letter, "disc")

    def attach_fixed_disk(self, letter):
        """A fixed disk, which discovery passes over."""
        self._attach(letter, "fixed_disk")

    def detach(self, letter):
        """Removes the drive on `letter`, if any."""
        code = _letter(letter)
        self._live()
        _library.call("OruSimulatorDetach", code)
        self._scanners.pop(code, None)

    def protocol_errors(self):
        """Every way a request to a simulated drive differed from what the device expects."""
        with _library.locked():
            self._live()
            length = _library.call("OruSimulatorProtocolErrors", None, 0)
            text = ctypes.create_string_buffer(length + 1)
            _library.call("OruSimulatorProtocolErrors", text, length + 1)
        return text.value.decode(errors="replace").splitlines()

    @property
    def open_handles(self):
        with _library.locked():
            self._live()
            return _library.call("OruSimulatorOpenHandles")


class SimulatedScanner:
    """A scanner attached to a Simulator: what it serves and what it saw."""

    def __init__(self, simulator, letter):
        self._simulator = simulator
        self._letter = letter

    @property
    def letter(self):
        return self._letter.decode()

    def _call(self, entry, *arguments):
        with _library.locked():
            self._simulator._live()
            if self._simulator._scanners.get(self._letter) is not self:
                raise DeviceError(f"the scanner on {self.letter} is detached")
            if _library.call(entry, self._letter, *arguments) != 0:
                raise DeviceError(f"{entry} failed for the scanner on {self.letter}")

    def set_frames(self, frames):
        """Frames for successive captures (each 75,776 bytes, row 0 first); after the last, it
        is served again."""
        frames = [image_bytes(frame, f"frame {index}") for index, frame in enumerate(frames)]
        if not frames:
            raise ValueError("set_frames needs at least one frame")
        buffer = _library.byte_array(IMAGE_BYTES * len(frames), b"".join(frames))
        self._call("OruSimulatorSetFrames", buffer, len(frames))

    def set_fault(self, fault, value=True):
        """Sets a fault (see FAULTS): True/False, or for short_reply, short_transfer and
        announced_frame_length a byte count, None to clear."""
        if fault not in FAULTS:
            raise ValueError(f"unknown fault {fault!r}; faults are {sorted(FAULTS)}")
        if fault in _COUNTED_FAULTS:
            if value is None:
                value = -1
            elif (isinstance(value, bool) or not isinstance(value, int)
                  or not 0 <= value <= _COUNTED_FAULTS[fault]):
                raise ValueError(f"{fault} takes a count of 0..{_COUNTED_FAULTS[fault]} or None, "
                                 f"not {value!r}")
        else:
            value = 1 if value else 0
        self._call("OruSimulatorSetFault", FAULTS[fault], value)

    def _state(self):
        state = _library.SimulatedScannerState()
        self._call("OruSimulatorGetState", ctypes.byref(state))
        return state

    @property
    def led_on(self):
        return bool(self._state().ledOn)

    @property
    def link_open(self):
        return bool(self._state().linkOpen)

    @property
    def captures(self):
        return self._state().captures

    @property
    def card_number(self):
        return self._state().cardNumber

    @card_number.setter
    def card_number(self, number):
        if not isinstance(number, int) or not 0 <= number <= 0xFFFFFFFF:
            raise ValueError(f"a card number is 0..4294967295, not {number!r}")
        self._call("OruSimulatorSetCard", number)

    @property
    def identity(self):
        block = _library.byte_array(IDENTITY_BYTES)
        self._call("OruSimulatorGetIdentity", block)
        return bytes(block)

    @identity.setter
    def identity(self, block):
        data = as_bytes(block, "identity block")
        if len(data) != IDENTITY_BYTES:
            raise ValueError(f"an identity block is {IDENTITY_BYTES} bytes, not {len(data)}")
        self._call("OruSimulatorSetIdentity", _library.byte_array(IDENTITY_BYTES, data))

    def set_touches(self, touches, *, in_place_frames=1, stay=False):
        """Touches of synthetic fingers, one after another: each (finger seed, impression) shows
        two empty frames, the finger arriving and `in_place_frames` frames of it in place; then
        the sensor is empty, or with `stay` the last finger stays in place."""
        touches = [(check_seed(seed), check_impression(impression)) for seed, impression in touches]
        if not touches:
            raise ValueError("set_touches needs at least one touch")
        if not isinstance(in_place_frames, int) or not 1 <= in_place_frames <= 1000:
            raise ValueError(f"in_place_frames is 1..1000, not {in_place_frames!r}")
        seeds = (ctypes.c_uint64 * len(touches))(*(seed for seed, _ in touches))
        impressions = (ctypes.c_uint32 * len(touches))(*(number for _, number in touches))
        self._call("OruSimulatorSetTouches", seeds, impressions, len(touches), in_place_frames,
                   1 if stay else 0)

    def present_finger(self, finger_seed, impression=0):
        """A synthetic finger arrives and stays on the sensor."""
        self.set_touches([(finger_seed, impression)], stay=True)
