"""Image files read into the 256 x 296 gray frame extraction takes, as the oru tool reads them:
8-bit gray PNG, binary PGM (P5, maximum 255) and uncompressed 8-bit and 24-bit bitmaps (bottom-up
or top-down, the library's own among them). Images of another size are centred on a white canvas
(cropped where larger). No imaging library needed.

The frame is in buffer order, as the library paints and saves it: frame row 0 is the picture's
bottom row. So the top row of a PNG or PGM file becomes frame row 295, and a bitmap's rows land
as the bitmap rules place them on screen."""

import os
import struct
import zlib

from ._library import IMAGE_BYTES, IMAGE_HEIGHT, IMAGE_WIDTH
from .errors import InvalidImage

# The tool's bounds: a side of at most this many pixels, a PNG of at most this many pixels.
MAX_SIDE = 16384
MAX_PNG_PIXELS = 64 << 20
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def load_image(path):
    """The frame (75,776 bytes, row-major in buffer order: row 0 is the picture's bottom row, as the
    tool and the library order it) of the .png, .pgm or .bmp file at `path`; raises InvalidImage
    naming the file and the reason."""
    path = os.fspath(path)
    extension = os.path.splitext(path)[1].lower()
    readers = {".png": _read_png, ".pgm": _read_pgm, ".bmp": _read_bitmap}
    if extension not in readers:
        raise InvalidImage(f"{path}: unknown image type (use .bmp, .pgm or .png)")
    with open(path, "rb") as file:
        data = file.read()
    try:
        width, height, rows = readers[extension](data)
    except InvalidImage as error:
        raise InvalidImage(f"{path}: {error}") from None
    # Every reader gives its rows top row first; the frame holds them bottom row first.
    return _centre_on_canvas(width, height, b"".join(reversed(rows)))


def _check_size(width, height):
    if not (0 < width <= MAX_SIDE and 0 < height <= MAX_SIDE):
        raise InvalidImage(f"implausible image size {width} x {height}")


def _centre_on_canvas(width, height, pixels):
    if (width, height) == (IMAGE_WIDTH, IMAGE_HEIGHT):
        return bytes(pixels)
    frame = bytearray(b"\xff" * IMAGE_BYTES)
    offset_x = (IMAGE_WIDTH - width) // 2
    offset_y = (IMAGE_HEIGHT - height) // 2
    # The columns of the source that land on the canvas, and where.
    first_x = max(0, -offset_x)
    last_x = min(width, IMAGE_WIDTH - offset_x)
    for y in range(max(0, offset_y), min(IMAGE_HEIGHT, offset_y + height)):
        source = (y - offset_y) * width
        target = y * IMAGE_WIDTH + offset_x
        frame[target + first_x:target + last_x] = pixels[source + first_x:source + last_x]
    return bytes(frame)


def _read_pgm(data):
    position = 0
    tokens = []
    while len(tokens) < 4:
        while position < len(data) and (data[position:position + 1].isspace() or
                                        data[position] == ord("#")):
            if data[position] == ord("#"):
                end = data.find(b"\n", position)
                position = len(data) if end < 0 else end
            position += 1
        start = position
        while position < len(data) and not data[position:position + 1].isspace() and \
                data[position] != ord("#"):
            position += 1
        if start == position:
            raise InvalidImage("PGM header ends early")
        tokens.append(data[start:position])
    # One whitespace byte ends the header.
    position += 1
    if tokens[0] != b"P5":
        raise InvalidImage("not a binary PGM (P5)")
    try:
        width, height, maximum = (int(token) for token in tokens[1:])
    except ValueError:
        raise InvalidImage("PGM header is not numbers") from None
    _check_size(width, height)
    if maximum != 255:
        raise InvalidImage("only 8-bit PGM images are read")
    pixels = data[position:position + width * height]
    if len(pixels) < width * height:
        raise InvalidImage("PGM data are truncated")
    return width, height, [pixels[y * width:(y + 1) * width] for y in range(height)]


def _read_bitmap(data):
    if len(data) < 54 or data[:2] != b"BM":
        raise InvalidImage("not a bitmap")
    data_offset, info_bytes, width, height = struct.unpack_from("<IIii", data, 10)
    bits, compression = struct.unpack_from("<HI", data, 28)
    if bits not in (8, 24) or compression != 0:
        raise InvalidImage("only uncompressed 8-bit and 24-bit bitmaps are read")
    rows = abs(height)
    _check_size(width, rows)
    stride = (width * bits // 8 + 3) // 4 * 4
    if data_offset > len(data) or len(data) - data_offset < stride * rows:
        raise InvalidImage("bitmap is truncated")
    stored = [data[data_offset + row * stride:data_offset + (row + 1) * stride]
              for row in range(rows)]
    if bits == 24:
        # Blue, green, red; the integer luma weights sum to 256, so gray keeps its level.
        stored = [bytes((29 * row[x] + 150 * row[x + 1] + 77 * row[x + 2] + 128) >> 8
                        for x in range(0, 3 * width, 3)) for row in stored]
    else:
        stored = [row[:width].translate(_gray_levels(data, data_offset, info_bytes))
                  for row in stored]
    # A positive height stores the bottom row first; a negative one the top row first.
    return width, rows, stored[::-1] if height > 0 else stored


def _gray_levels(data, data_offset, info_bytes):
    """The level each index shows under an all-gray palette; under any other palette (the
    library's marked one shows labels 1 and 2 in colour) the indices themselves, as the tool."""
    levels = bytearray(range(256))
    palette_offset = 14 + info_bytes
    if info_bytes < 40 or palette_offset >= data_offset:
        return bytes(levels)
    used, = struct.unpack_from("<I", data, 46)
    entries = min(used or 256, 256, (data_offset - palette_offset) // 4)
    palette = data[palette_offset:palette_offset + 4 * entries]
    if all(palette[4 * i] == palette[4 * i + 1] == palette[4 * i + 2] for i in range(entries)):
        levels[:entries] = palette[0:4 * entries:4]
    return bytes(levels)


def _png_chunks(data):
    position = len(_PNG_SIGNATURE)
    while position + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, position)
        body = data[position + 8:position + 8 + length]
        if len(body) < length or len(data) < position + 12 + length:
            raise InvalidImage("PNG is truncated")
        crc, = struct.unpack_from(">I", data, position + 8 + length)
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise InvalidImage(f"PNG chunk {kind.decode(errors='replace')} is damaged")
        yield kind, body
        position += 12 + length


def _unfilter(raw, width, height):
    """Rows of 8-bit gray pixels from PNG scanlines (one filter byte, then `width` bytes)."""
    out = bytearray(width * height)
    previous = bytearray(width)
    stride = width + 1
    for y in range(height):
        kind = raw[y * stride]
        line = bytearray(raw[y * stride + 1:(y + 1) * stride])
        if kind == 1:
            for x in range(1, width):
                line[x] = (line[x] + line[x - 1]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for x in range(width):
                left = line[x - 1] if x else 0
                line[x] = (line[x] + ((left + previous[x]) >> 1)) & 0xFF
        elif kind == 4:
            for x in range(width):
                left = line[x - 1] if x else 0
                up = previous[x]
                corner = previous[x - 1] if x else 0
                estimate = left + up - corner
                distances = (abs(estimate - left), abs(estimate - up), abs(estimate - corner))
                predictor = (left, up, corner)[distances.index(min(distances))]
                line[x] = (line[x] + predictor) & 0xFF
        elif kind != 0:
            raise InvalidImage(f"PNG row {y} has an unknown filter {kind}")
        out[y * width:(y + 1) * width] = line
        previous = line
    return out


def _read_png(data):
    if not data.startswith(_PNG_SIGNATURE):
        raise InvalidImage("cannot be read as PNG: not a PNG file")
    header = None
    compressed = []
    for kind, body in _png_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise InvalidImage("PNG has no header")
    width, height, depth, colour, _, _, interlace = header
    _check_size(width, height)
    if width * height > MAX_PNG_PIXELS:
        raise InvalidImage(f"PNG of {width} x {height} is larger than {MAX_PNG_PIXELS} pixels")
    if depth != 8 or colour != 0 or interlace != 0:
        raise InvalidImage("only 8-bit gray PNG images without interlacing are read here (the oru "
                           "tool converts others)")
    expected = (width + 1) * height
    decompressor = zlib.decompressobj()
    try:
        raw = decompressor.decompress(b"".join(compressed), expected)
    except zlib.error as error:
        raise InvalidImage(f"PNG decoding failed: {error}") from None
    if len(raw) < expected:
        raise InvalidImage("PNG data are truncated")
    pixels = _unfilter(raw, width, height)
    return width, height, [bytes(pixels[y * width:(y + 1) * width]) for y in range(height)]
