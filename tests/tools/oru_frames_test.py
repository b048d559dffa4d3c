"""Pictures and minutiae as people see them: every image file format and row order gives one frame
buffer (row 0 is the picture's bottom row, as the library's own bitmaps store it), every image the
tool writes shows upright and reads back unchanged, --json gives each minutia where it shows, and
minutiae travel as .xyt text in the records' frame."""
import json
import math
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_pixels import read_png  # noqa: E402
import tool_test_support as support  # noqa: E402
from tool_test_support import run  # noqa: E402

WIDTH, HEIGHT = 256, 296
FRAME_BYTES = WIDTH * HEIGHT
# The library's bitmap: 14 + 40 header bytes and a 256-entry palette, then the rows.
BITMAP_HEADER = 1078
ENDING_MARK, BIFURCATION_MARK, SKELETON = 2, 3, 1
SKELETON_COLOUR = (150, 200, 235)


def rows_of(pixels, width, height):
    return [bytes(pixels[y * width:(y + 1) * width]) for y in range(height)]


def pgm(rows):
    return b"P5\n%d %d\n255\n" % (len(rows[0]), len(rows)) + b"".join(rows)


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 0, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def bitmap(rows, **options):
    """A standard bitmap of `rows` (top row first), as support.bitmap writes it."""
    return support.bitmap(len(rows[0]), len(rows), b"".join(rows), **options)


def shown_rows(path):
    """The rows of an image file top row first, as a standard viewer shows them."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:2] == b"BM":
        offset, = struct.unpack_from("<I", data, 10)
        width, height = struct.unpack_from("<ii", data, 18)
        stride = (width + 3) // 4 * 4
        stored = [data[offset + y * stride:offset + y * stride + width] for y in range(abs(height))]
        return stored[::-1] if height > 0 else stored
    if data[:2] == b"P5":
        return rows_of(data[-FRAME_BYTES:], WIDTH, HEIGHT)
    width, height, channels, rows = read_png(path)
    return rows


class InFolder(unittest.TestCase):
    """Cases over files in one temporary folder, made before the first and removed after the
    last."""
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, contents):
        """Writes `contents` (bytes or text) to the folder's file `name`; its path."""
        with open(self.path(name), "wb" if isinstance(contents, bytes) else "w") as file:
            file.write(contents)
        return self.path(name)


class Frames(InFolder):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        run("synth", cls.folder.name, "--fingers", "1", "--impressions", "2", "--format", "bmp",
            "--seed", "5")
        cls.finger = os.path.join(cls.folder.name, "001_1.bmp")
        with open(cls.finger, "rb") as file:
            cls.buffer = file.read()[BITMAP_HEADER:]
        # The library stores its buffer bottom row first: the picture is its rows in reverse.
        cls.picture = rows_of(cls.buffer, WIDTH, HEIGHT)[::-1]

    def buffer_of(self, image):
        """The frame the tool reads from `image`, as its simulated scanner serves and saves it."""
        out = self.path("served.bmp")
        run("capture", "--sim", "--sim-frames", image, out, "--force")
        with open(out, "rb") as file:
            return file.read()[BITMAP_HEADER:]

    def template_of(self, image):
        out = self.path("read.tpl")
        run("extract", image, "-o", out, "--force")
        with open(out, "rb") as file:
            return file.read()

    def test_every_format_and_row_order_gives_one_buffer(self):
        # A palette listing the gray levels out of order, as image programs write optimised ones.
        shuffled = [(index * 167 + 31) % 256 for index in range(256)]
        cases = {
            "the library's bitmap": self.finger,
            "png": self.write("p.png", png(self.picture)),
            "pgm": self.write("p.pgm", pgm(self.picture)),
            "8-bit bottom-up bitmap": self.write(
                "b8.bmp", bitmap(self.picture, bits=8, top_down=False)),
            "8-bit top-down bitmap": self.write(
                "t8.bmp", bitmap(self.picture, bits=8, top_down=True)),
            "8-bit bitmap, shuffled gray palette": self.write(
                "s8.bmp", bitmap(self.picture, bits=8, top_down=False, palette=shuffled)),
            "24-bit bottom-up bitmap": self.write(
                "b24.bmp", bitmap(self.picture, bits=24, top_down=False)),
            "24-bit top-down bitmap": self.write(
                "t24.bmp", bitmap(self.picture, bits=24, top_down=True)),
        }
        expected_template = self.template_of(self.finger)
        for name, image in cases.items():
            with self.subTest(case=name):
                self.assertEqual(self.buffer_of(image), self.buffer)
                self.assertEqual(self.template_of(image), expected_template)

    def test_the_top_row_of_every_file_is_buffer_row_295(self):
        # The finger with a black band over the picture's top four rows.
        picture = [bytes(WIDTH)] * 4 + self.picture[4:]
        below = rows_of(self.buffer, WIDTH, HEIGHT)[:HEIGHT - 4]
        for name, data in (("top.png", png(picture)), ("top.pgm", pgm(picture)),
                           ("top-up.bmp", bitmap(picture, bits=8, top_down=False)),
                           ("top-down.bmp", bitmap(picture, bits=24, top_down=True))):
            with self.subTest(file=name):
                rows = rows_of(self.buffer_of(self.write(name, data)), WIDTH, HEIGHT)
                self.assertEqual(set(b"".join(rows[HEIGHT - 4:])), {0})
                self.assertEqual(rows[:HEIGHT - 4], below)

    def test_every_writer_shows_the_picture_upright_and_reads_back(self):
        outputs = {}
        for extension in ("bmp", "pgm", "png"):
            out = self.path(f"captured.{extension}")
            run("capture", "--sim", "--sim-frames", self.finger, out, "--force")
            outputs[f"capture .{extension}"] = out
            folder = self.path(f"synth-{extension}")
            run("synth", folder, "--fingers", "1", "--impressions", "1", "--format", extension,
                "--seed", "5", "--force")
            outputs[f"synth .{extension}"] = os.path.join(folder, f"001_1.{extension}")
        for name, image in outputs.items():
            with self.subTest(writer=name):
                self.assertEqual(shown_rows(image), self.picture)
                self.assertEqual(self.buffer_of(image), self.buffer)

    def test_marked_pictures_of_the_tool_and_the_library_line_up(self):
        library = self.path("marked.bmp")
        tool = self.path("marked.png")
        run("extract", self.finger, "--marked", library, "--force")
        run("extract", self.finger, "--marked", tool, "--force")
        labels = shown_rows(library)
        width, height, channels, rows = read_png(tool)
        skeleton = [(x, y) for y in range(HEIGHT) for x in range(WIDTH)
                    if labels[y][x] == SKELETON]
        self.assertGreater(len(skeleton), 2000)
        same = sum(tuple(rows[y][3 * x:3 * x + 3]) == SKELETON_COLOUR for x, y in skeleton)
        self.assertGreater(same, 0.95 * len(skeleton))

    def test_json_puts_each_minutia_where_the_picture_shows_it(self):
        marked = self.path("marks.bmp")
        result = json.loads(run("extract", self.finger, "--marked", marked, "--json",
                                "--force").stdout)
        labels = shown_rows(marked)

        def near(x, y, label):
            return any(0 <= y + dy < HEIGHT and 0 <= x + dx < WIDTH and
                       labels[y + dy][x + dx] == label for dy in (-1, 0, 1) for dx in (-1, 0, 1))

        minutiae = result["minutiae"]
        self.assertGreater(len(minutiae), 15)
        ahead = behind = endings = 0
        for minutia in minutiae:
            x, y, angle = minutia["x"], minutia["y"], minutia["angle"]
            self.assertEqual((x, y, angle), (WIDTH - 1 - minutia["column"], minutia["row"],
                                             minutia["direction"] % 360))
            # The library marks each minutia with a ring in its kind's label around the point.
            mark = ENDING_MARK if minutia["kind"] == "ending" else BIFURCATION_MARK
            self.assertTrue(near(x, y, mark), minutia)
            if minutia["kind"] != "ending":
                continue
            # An ending's angle points along its ridge: skeleton 8 pixels ahead, none behind.
            endings += 1
            step_x, step_y = math.cos(math.radians(angle)), -math.sin(math.radians(angle))
            ahead += near(round(x + 8 * step_x), round(y + 8 * step_y), SKELETON)
            behind += near(round(x - 8 * step_x), round(y - 8 * step_y), SKELETON)
        self.assertGreater(endings, 10)
        self.assertGreaterEqual(ahead, 0.9 * endings)
        self.assertLessEqual(behind, 0.1 * endings)


def record_minutiae(record):
    """(x, y, angle byte, quality) of the one view of an ISO record."""
    count = record[24 + 3]
    body = record[28:28 + 6 * count]
    return [(int.from_bytes(body[6 * k:6 * k + 2], "big") & 0x3FFF,
             int.from_bytes(body[6 * k + 2:6 * k + 4], "big") & 0x3FFF, body[6 * k + 4],
             body[6 * k + 5]) for k in range(count)]


class Xyt(InFolder):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        run("synth", cls.folder.name, "--fingers", "1", "--impressions", "1", "--seed", "9")
        cls.finger = os.path.join(cls.folder.name, "001_1.png")
        cls.template = os.path.join(cls.folder.name, "finger.tpl")
        cls.minutiae = json.loads(run("extract", cls.finger, "-o", cls.template,
                                      "--json").stdout)["minutiae"]

    def convert(self, source, target, *options):
        return json.loads(run("convert", source, target, "--force", "--json", *options).stdout)

    def lines(self, path):
        with open(path) as file:
            return [tuple(int(value) for value in line.split()) for line in file]

    def test_template_to_xyt_and_back(self):
        xyt = self.path("finger.xyt")
        self.convert(self.template, xyt)
        lines = self.lines(xyt)
        # The records' frame: x = 255 - column, y = 295 - row, theta = 360 - direction.
        self.assertEqual(lines, [(255 - m["column"], 295 - m["row"], (360 - m["direction"]) % 360)
                                 for m in self.minutiae])
        back = self.convert(xyt, self.path("back.tpl"))["minutiae"]
        # Positions and directions survive exactly; a line names no kind, so all come back
        # as ridge endings.
        self.assertEqual([(m["row"], m["column"], m["direction"]) for m in back],
                         [(m["row"], m["column"], m["direction"]) for m in self.minutiae])
        self.assertEqual({m["kind"] for m in back}, {"ending"})
        again = self.path("again.xyt")
        self.convert(self.path("back.tpl"), again)
        with open(xyt, "rb") as first, open(again, "rb") as second:
            self.assertEqual(first.read(), second.read())

    def test_xyt_shares_the_frame_and_angles_of_iso_records(self):
        record = self.path("finger.iso")
        run("extract", self.finger, "--format", "iso", "-o", record)
        xyt = self.path("from-record.xyt")
        self.convert(record, xyt, "--detected-endings")
        with open(record, "rb") as file:
            in_record = record_minutiae(file.read())
        lines = self.lines(xyt)
        self.assertEqual(len(lines), len(in_record))
        for (x, y, theta, quality), (record_x, record_y, angle_byte, record_quality) in zip(
                lines, in_record):
            self.assertEqual((x, y, quality), (record_x, record_y, record_quality))
            # The record keeps angles in 256 steps a turn.
            self.assertLessEqual(abs((theta - angle_byte * 360 / 256 + 180) % 360 - 180), 1)
        # Qualities travel on: xyt to ISO and back keeps every line (the minutiae are all read
        # as endings, so they stay where the lines put them only without the valley-fork move).
        self.convert(xyt, self.path("from-xyt.iso"), "--detected-endings")
        self.convert(self.path("from-xyt.iso"), self.path("again.xyt"), "--detected-endings")
        self.assertEqual(self.lines(self.path("again.xyt")), lines)

    def test_lists_beyond_42_keep_the_42_nearest_the_centre(self):
        text = "".join(f"{10 + 5 * (k % 10)} {20 + 6 * (k // 10)} {k * 7 % 360}\n"
                       for k in range(50))
        result = self.convert(self.write("many.xyt", text), self.path("many.tpl"))
        self.assertEqual(result["count"], 42)
        self.assertEqual(result["read"]["record_minutiae"], 50)
        self.assertEqual(result["read"]["dropped_over_limit"], 8)

    def test_bad_lines_are_refused_naming_the_line(self):
        good = "10 20 30\n\n40 50 60 70\n"
        cases = [
            ("two numbers", good + "1 2\n", "line 4: expected x y theta [quality], found 2"),
            ("five numbers", good + "1 2 3 4 5\n", "line 4: more than four numbers"),
            ("a word", "1 2 three\n", "line 1: 'three' is not a whole number"),
            ("a fraction", good + "1.5 2 3\n", "line 4: '1.5' is not a whole number"),
            ("x outside", good + "256 2 3\n", "line 4: x 256 is outside 0..255"),
            ("y outside", "1 296 3\n", "line 1: y 296 is outside 0..295"),
            ("negative theta", "1 2 -1\n", "line 1: theta -1 is outside 0..359"),
            ("theta of a full turn", "1 2 360\n", "line 1: theta 360 is outside 0..359"),
            ("quality above 100", "1 2 3 101\n", "line 1: quality 101 is outside 0..100"),
            ("a huge number", "1 2 99999999999999999999\n", "line 1: '99999999999999999999' is"),
            ("a control character", "1 2 \x1b[2J\n", "line 1: '?[2J' is not a whole number"),
            ("more than one view holds", "1 2 3\n" * 256, "256 minutiae, more than the 255"),
        ]
        for name, text, message in cases:
            with self.subTest(case=name):
                out = self.path("refused.tpl")
                result = run("convert", self.write("bad.xyt", text), out, check=False)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn("bad.xyt: ", lines[0])
                self.assertIn(message, lines[0])
                self.assertNotIn("\x1b", lines[0])
                self.assertFalse(os.path.exists(out))

    def test_windows_line_ends_and_tabs_are_read(self):
        result = self.convert(self.write("crlf.xyt", "10\t20 30\r\n40 50 60\r\n"),
                              self.path("crlf.tpl"))
        self.assertEqual([(m["x"], 295 - m["y"]) for m in result["minutiae"]], [(10, 20), (40, 50)])

    def test_scaled_templates_do_not_export(self):
        result = run("convert", self.template, self.path("scaled.xyt"), "--scale", "90",
                     check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("scale 100", result.stderr)


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
