"""What the tests of the oru tool share: the tool they run, running it, and the PGM and bitmap
files they read and write without an imaging library."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

# The tool under test: the test program's first argument (see take_tool_argument), else
# ORU_TOOL, else `oru` on the PATH.
ORU = os.environ.get("ORU_TOOL", "oru")


def take_path_argument(default):
    """The test program's next argument, taken off so that unittest sees only its own options;
    `default` when there is none. A path is made absolute, since some cases run the tool in a
    folder of their own."""
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        return default
    path = sys.argv.pop(1)
    return os.path.abspath(path) if os.sep in path else path


def take_tool_argument():
    global ORU
    ORU = take_path_argument(ORU)


def run(*arguments, check=True, timeout=300, **options):
    """One run of the tool, its output captured as text; unless `check` is off, a failed run fails
    the test with the tool's stderr. `options` (cwd, env) go to subprocess.run."""
    arguments = [str(argument) for argument in arguments]
    result = subprocess.run([ORU, *arguments], capture_output=True, text=True, timeout=timeout,
                            **options)
    if check and result.returncode != 0:
        raise AssertionError(f"oru {' '.join(arguments)} failed: {result.stderr}")
    return result


def run_json(*arguments, **options):
    return json.loads(run(*arguments, "--json", **options).stdout)


def read_pgm(path):
    """(width, height, pixels) of an 8-bit PGM file, the pixels top row first as it stores them."""
    with open(path, "rb") as file:
        data = file.read()
    magic, width, height, maximum, _ = data.split(maxsplit=4)
    assert magic == b"P5" and maximum == b"255", path
    width, height = int(width), int(height)
    return width, height, data[len(data) - width * height:]


def write_pgm(path, width, height, pixels):
    with open(path, "wb") as file:
        file.write(b"P5\n%d %d\n255\n" % (width, height) + bytes(pixels))


def rows_reversed(pixels, width, height):
    """A picture's rows from the frame's (row 0 at the bottom), or back: the rows in reverse."""
    return b"".join(bytes(pixels[y * width:(y + 1) * width]) for y in reversed(range(height)))


def bitmap(width, height, pixels, *, bits=8, top_down=False, palette=None):
    """A standard bitmap of a picture (`pixels` top row first): bottom row first unless `top_down`,
    which a negative height marks; 8-bit with `palette` (the level each index shows, a gray ramp
    by default) and the pixels as the indices showing those levels, or 24-bit blue-green-red."""
    rows = [bytes(pixels[y * width:(y + 1) * width]) for y in range(height)]
    if bits == 8:
        palette = palette or list(range(256))
        index_of = {level: index for index, level in enumerate(palette)}
        rows = [bytes(index_of[level] for level in row) for row in rows]
        table = b"".join(bytes((level, level, level, 0)) for level in palette)
    else:
        rows = [bytes(channel for level in row for channel in (level, level, level))
                for row in rows]
        table = b""
    stride = (len(rows[0]) + 3) // 4 * 4
    stored = rows if top_down else rows[::-1]
    data = b"".join(row + bytes(stride - len(row)) for row in stored)
    offset = 54 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0,
                       len(data), 2835, 2835, len(palette) if bits == 8 else 0, 0)
    return header + info + table + data


class FolderPerTest(unittest.TestCase):
    """Cases that each get a new temporary folder, removed after the case."""
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)
