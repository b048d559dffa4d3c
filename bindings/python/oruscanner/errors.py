"""Exceptions raised by the package."""


class OruError(Exception):
    """Base of every error the package raises on purpose."""


class LibraryNotFound(OruError, OSError):
    """The shared library could not be loaded, or lacks an entry the package needs."""


class InvalidImage(OruError, ValueError):
    """An image is not 256 x 296 bytes of one byte per pixel."""


class InvalidTemplate(OruError, ValueError):
    """Bytes or minutiae that do not make a feature template."""


class InvalidPacket(OruError, ValueError):
    """Bytes that do not make a valid packet of two templates."""


class InvalidRecord(OruError, ValueError):
    """Bytes that do not make a standard finger minutiae record; `code` names the fault."""

    code = "invalid record"


class DeviceError(OruError):
    """A scanner or simulator operation failed."""
