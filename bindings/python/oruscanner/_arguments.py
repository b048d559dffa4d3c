"""Checks of the plain arguments that matching calls share."""

UNLIMITED_ROTATION = 180
_MOST_U32 = 2**32 - 1


LEVELS = range(10)


def level(value):
    """A security level 0..9, the same rule as the tool's --level: the library would quietly take
    any other value as 5, which hides a mistaken argument."""
    if not isinstance(value, int) or isinstance(value, bool) or value not in LEVELS:
        raise ValueError(f"level must be an int from 0 to 9, not {value!r}")
    return value


def rotation(max_rotation):
    if (not isinstance(max_rotation, int) or isinstance(max_rotation, bool)
            or max_rotation < 0):
        raise ValueError(f"max_rotation must be an int of 0 or more degrees, not {max_rotation!r}")
    # 180 or more is unlimited; limiting here keeps a large value from wrapping to a small one.
    return min(max_rotation, UNLIMITED_ROTATION)


def count(value, what):
    """A count the library takes as an unsigned 32-bit value."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not 0 <= value <= _MOST_U32:
        raise ValueError(f"{what} must be 0..{_MOST_U32}, not {value}")
    return value
