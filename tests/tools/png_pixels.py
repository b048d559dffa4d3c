"""Reads and writes the 8-bit gray and RGB PNG files the tool writes, with the standard library."""
import struct
import zlib

_CHANNELS = {0: 1, 2: 3}


def read_png(path):
    """Returns (width, height, channels, rows) with rows a list of bytes objects."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    position = 8
    compressed = b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in _CHANNELS or interlace != 0:
                raise ValueError(f"{path}: only 8-bit gray or RGB PNG files are read")
        elif kind == b"IDAT":
            compressed += body
    channels = _CHANNELS[colour]
    raw = zlib.decompress(compressed)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - upper_left
                distances = (abs(estimate - left), abs(estimate - up), abs(estimate - upper_left))
                nearest = (left, up, upper_left)[distances.index(min(distances))]
                row[i] = (row[i] + nearest) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def pixel(picture, x, y):
    """The pixel at (x, y) as a tuple of its channels."""
    _, _, channels, rows = picture
    return tuple(rows[y][x * channels:(x + 1) * channels])


def colour_counts(picture):
    """How many pixels have each colour."""
    width, height, _, _ = picture
    counts = {}
    for y in range(height):
        for x in range(width):
            colour = pixel(picture, x, y)
            counts[colour] = counts.get(colour, 0) + 1
    return counts
