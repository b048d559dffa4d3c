"""Feature templates and the packet that carries two of them."""

from typing import NamedTuple

from . import _library
from ._buffers import as_bytes
from ._library import MAX_PACKET_BYTES, TEMPLATE_BYTES
from .errors import InvalidPacket, InvalidTemplate

MAX_MINUTIAE = 42
RIDGE_ENDING = 1
BIFURCATION = 2
# The kinds by the names the oru tool's --json gives them.
KIND_NAMES = {RIDGE_ENDING: "ending", BIFURCATION: "bifurcation"}
_KINDS_BY_NAME = {name: kind for kind, name in KIND_NAMES.items()}
# The count byte and the 42 minutia slots: the part of a template a packet carries.
PACKED_TEMPLATE_BYTES = 1 + 4 * MAX_MINUTIAE
MIN_PACKET_BYTES = 360

_FIELD_BITS = (("row", 9), ("column", 9), ("direction", 9), ("kind", 5))


class Minutia(NamedTuple):
    """One minutia in template coordinates: row and column in pixels, direction in degrees as
    extraction delivers it (1..360), kind RIDGE_ENDING (1) or BIFURCATION (2); `kind_name` says
    "ending" or "bifurcation", and either name may be given as the kind.

    The template's frame is the frame buffer turned half a turn. `x`, `y` and `angle` give the
    same minutia where it shows in the picture (x to the right, y downwards from the top row,
    angle in degrees counter-clockwise from +x), as `load_image` and the tool read and write
    images and as the tool's --json reports it; for templates extracted at scale 100."""

    row: int
    column: int
    direction: int
    kind: int

    @property
    def x(self):
        """Pixels from the picture's left edge."""
        return 255 - self.column

    @property
    def y(self):
        """Pixels from the picture's top row: frame row 0 is the bottom row, and the half turn
        brings it to template row 295."""
        return self.row

    @property
    def angle(self):
        """Degrees counter-clockwise from +x as the picture shows (0..359)."""
        return self.direction % 360

    @property
    def kind_name(self):
        """"ending", "bifurcation", or None for a kind extraction never produces."""
        return KIND_NAMES.get(self.kind)

    def problems(self):
        """How this minutia lies outside what extraction produces, in words (empty when not)."""
        found = []
        if not 0 <= self.row <= 295:
            found.append(f"row {self.row} is outside 0..295")
        if not 0 <= self.column <= 255:
            found.append(f"column {self.column} is outside 0..255")
        if not 1 <= self.direction <= 360:
            found.append(f"direction {self.direction} is outside 1..360")
        if self.kind not in (RIDGE_ENDING, BIFURCATION):
            found.append(f"kind {self.kind} is neither 1 (ridge ending) nor 2 (bifurcation)")
        return found


def _named_kind(minutia):
    if not isinstance(minutia.kind, str):
        return minutia
    if minutia.kind not in _KINDS_BY_NAME:
        raise InvalidTemplate(f"minutia kind {minutia.kind!r} is neither \"ending\" nor "
                              f"\"bifurcation\"")
    return minutia._replace(kind=_KINDS_BY_NAME[minutia.kind])


def _encode(minutia):
    value = 0
    for (name, bits), field in zip(_FIELD_BITS, minutia):
        if not isinstance(field, int) or isinstance(field, bool):
            raise InvalidTemplate(f"minutia {name} must be an int, not {type(field).__name__}")
        if not 0 <= field < (1 << bits):
            raise InvalidTemplate(f"minutia {name} {field} does not fit {bits} bits")
        value = (value << bits) | field
    return value.to_bytes(4, "big")


def _decode(slot):
    value = int.from_bytes(slot, "big")
    return Minutia(row=value >> 23, column=(value >> 14) & 0x1FF, direction=(value >> 5) & 0x1FF,
                   kind=value & 0x1F)


class Template:
    """A feature template: a count byte and up to 42 minutiae, stored in a 256-byte buffer.

    `bytes(template)` gives the 256 bytes exactly as they were read or made, so bytes round trip;
    two templates are equal when their counts and the minutiae they hold are equal.
    """

    __slots__ = ("_data",)

    def __init__(self, minutiae=(), *, strict=True):
        """A template of `minutiae` (Minutia or 4-tuples row, column, direction, kind). Each field
        must fit its bits; with `strict`, minutiae must also lie inside what extraction produces."""
        minutiae = [_named_kind(Minutia(*entry)) for entry in minutiae]
        if len(minutiae) > MAX_MINUTIAE:
            raise InvalidTemplate(f"a template holds at most {MAX_MINUTIAE} minutiae, "
                                  f"not {len(minutiae)}")
        data = bytearray(TEMPLATE_BYTES)
        data[0] = len(minutiae)
        for index, minutia in enumerate(minutiae):
            data[1 + 4 * index:5 + 4 * index] = _encode(minutia)
        self._data = bytes(data)
        if strict:
            self.validate()

    @classmethod
    def from_bytes(cls, data, *, strict=False):
        """A template from 169 to 256 bytes (shorter ones are padded with zeros to 256): the count
        byte must be 0..42. With `strict`, every minutia must also lie inside what extraction
        produces."""
        raw = as_bytes(data, "template", InvalidTemplate)
        if not PACKED_TEMPLATE_BYTES <= len(raw) <= TEMPLATE_BYTES:
            raise InvalidTemplate(f"a template is {PACKED_TEMPLATE_BYTES} to {TEMPLATE_BYTES} "
                                  f"bytes, not {len(raw)}")
        if raw[0] > MAX_MINUTIAE:
            raise InvalidTemplate(f"template count {raw[0]} is above {MAX_MINUTIAE}")
        template = cls.__new__(cls)
        template._data = raw.ljust(TEMPLATE_BYTES, b"\0")
        if strict:
            template.validate()
        return template

    @classmethod
    def coerce(cls, value, what="template"):
        """`value` itself when it is a Template, else a template read from its bytes."""
        if isinstance(value, cls):
            return value
        try:
            return cls.from_bytes(value)
        except InvalidTemplate as error:
            raise InvalidTemplate(f"{what}: {error}") from None

    @property
    def count(self):
        return self._data[0]

    @property
    def minutiae(self):
        return tuple(_decode(self._data[1 + 4 * k:5 + 4 * k]) for k in range(self.count))

    @property
    def usable(self):
        """Whether matching can use the template: it holds at least one minutia."""
        return self.count > 0

    def problems(self):
        """Every way the minutiae lie outside what extraction produces, in words."""
        return [f"minutia {index}: {problem}" for index, minutia in enumerate(self.minutiae)
                for problem in minutia.problems()]

    def validate(self):
        """Raises InvalidTemplate when a minutia lies outside what extraction produces."""
        found = self.problems()
        if found:
            raise InvalidTemplate("; ".join(found))
        return self

    def _significant(self):
        return self._data[:1 + 4 * self.count]

    def __bytes__(self):
        return self._data

    def __eq__(self, other):
        if not isinstance(other, Template):
            return NotImplemented
        return self._significant() == other._significant()

    def __hash__(self):
        return hash(self._significant())

    def __repr__(self):
        return f"Template({list(self.minutiae)!r})"

    def buffer(self):
        """The 256 bytes as a fresh ctypes buffer for a library call."""
        return _library.byte_array(TEMPLATE_BYTES, self._data)

    def to_iso(self, **options):
        """The template as an ISO/IEC 19794-2:2005 finger minutiae record (see
        oruscanner.records.to_record for the options)."""
        from .records import ISO, to_record
        return to_record(self, ISO, **options)

    def to_ansi(self, **options):
        """The template as an ANSI INCITS 378-2004 finger minutiae record (see
        oruscanner.records.to_record for the options)."""
        from .records import ANSI, to_record
        return to_record(self, ANSI, **options)

    @classmethod
    def from_record(cls, data, **options):
        """The template of an ISO or ANSI finger minutiae record (see
        oruscanner.records.read_record for the options and what it reports)."""
        from .records import read_record
        return read_record(data, **options)[0]


def pack(first, second):
    """The packet of two templates (Template or their bytes): 360 to 702 bytes."""
    first = Template.coerce(first, "first template")
    second = Template.coerce(second, "second template")
    packet = _library.byte_array(MAX_PACKET_BYTES)
    length = _library.call("OruPackFeature", first.buffer(), second.buffer(), packet)
    return bytes(packet[:length])


def unpack(packet):
    """The two templates of a packet. Raises InvalidPacket when the packet is longer than 702
    bytes, when a frame is invalid, or when a frame holds a count above 42. Bytes after the end of
    the second frame are not read, so a whole 702-byte packet buffer may be given."""
    data = as_bytes(packet, "packet", InvalidPacket)
    if len(data) > MAX_PACKET_BYTES:
        raise InvalidPacket(f"a packet is at most {MAX_PACKET_BYTES} bytes, not {len(data)}")
    if len(data) < MIN_PACKET_BYTES:
        raise InvalidPacket(f"a packet is at least {MIN_PACKET_BYTES} bytes, not {len(data)}")
    # The library reads up to 702 bytes whatever the packet holds: give it a zero-padded copy.
    buffer = _library.byte_array(MAX_PACKET_BYTES, data)
    first = _library.byte_array(TEMPLATE_BYTES)
    second = _library.byte_array(TEMPLATE_BYTES)
    if _library.call("OruUnpackFeature", buffer, first, second) != 0:
        raise InvalidPacket("the packet has an invalid frame (header, escape, checksum or end)")
    templates = []
    for index, raw in enumerate((first, second)):
        try:
            templates.append(Template.from_bytes(bytes(raw)))
        except InvalidTemplate as error:
            raise InvalidPacket(f"frame {index} holds no template: {error}") from None
    return tuple(templates)


def templates_bytes(templates):
    """The 256-byte buffers of `templates` (an iterable of Template objects or their bytes) one
    after the other, each checked; one template on its own is refused, so that its bytes are not
    taken for many templates."""
    if isinstance(templates, (str, bytes, bytearray, memoryview, Template)):
        raise TypeError("templates must be an iterable of templates (Template or bytes), not "
                        f"one {type(templates).__name__}; put a single template in a list")
    try:
        entries = iter(templates)
    except TypeError:
        raise TypeError("templates must be an iterable of templates (Template or bytes), not "
                        f"{type(templates).__name__}") from None
    data = bytearray()
    for index, entry in enumerate(entries):
        data += bytes(Template.coerce(entry, f"template {index}"))
    return bytes(data)
