"""Image files read without an imaging library (oruscanner.load_image), minutia kinds by name, and
minutiae where the picture shows them."""

import math
import os
import struct
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

import oruscanner as oru

# The image files the tool's tests write, shared with them.
sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "tools"))
from tool_test_support import bitmap, rows_reversed  # noqa: E402

FRAME = oru.synth_impression(finger_seed=11, impression=2)


# The frame as the picture shows it, top row first, as PNG and PGM files store it.
PICTURE = rows_reversed(FRAME, oru.IMAGE_WIDTH, oru.IMAGE_HEIGHT)


def pgm(width, height, pixels, header_extra=b""):
    return b"P5\n" + header_extra + b"%d %d\n255\n" % (width, height) + bytes(pixels)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def paeth(left, up, corner):
    estimate = left + up - corner
    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - corner))
    return (left, up, corner)[distances.index(min(distances))]


def filtered_row(kind, row, previous):
    """`row` of gray pixels under PNG filter `kind`, the encoder's side of the reader's undoing."""
    out = bytearray()
    for x, value in enumerate(row):
        left = row[x - 1] if x else 0
        up = previous[x]
        corner = previous[x - 1] if x else 0
        predictor = (0, left, up, (left + up) >> 1, paeth(left, up, corner))[kind]
        out.append((value - predictor) & 0xFF)
    return bytes([kind]) + bytes(out)


def gray_png(width, height, pixels, *, colour=0, depth=8, filters=(0,)):
    rows = [bytes(pixels[y * width:(y + 1) * width]) for y in range(height)]
    raw = b"".join(filtered_row(filters[y % len(filters)], row, rows[y - 1] if y else bytes(width))
                   for y, row in enumerate(rows))
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 6)) + png_chunk(b"IEND", b""))


def centred(width, height, pixels):
    """What the tool makes of a `width` x `height` picture (top row first): its rows in the frame's
    order, centred on white, cropped to the frame."""
    pixels = rows_reversed(pixels, width, height)
    frame = bytearray(b"\xff" * oru.IMAGE_BYTES)
    offset_x = (oru.IMAGE_WIDTH - width) // 2
    offset_y = (oru.IMAGE_HEIGHT - height) // 2
    for y in range(oru.IMAGE_HEIGHT):
        for x in range(oru.IMAGE_WIDTH):
            source_x, source_y = x - offset_x, y - offset_y
            if 0 <= source_x < width and 0 <= source_y < height:
                frame[y * oru.IMAGE_WIDTH + x] = pixels[source_y * width + source_x]
    return bytes(frame)


class LoadImage(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def test_every_format_gives_the_frame_back(self):
        width, height = oru.IMAGE_WIDTH, oru.IMAGE_HEIGHT
        bitmap_path = os.path.join(self.folder.name, "frame.bmp")
        oru.save_bitmap(bitmap_path, FRAME)
        # A palette listing the gray levels out of order, as image programs write optimised ones.
        shuffled = [(index * 167 + 31) % 256 for index in range(256)]
        cases = {
            "library bitmap": bitmap_path,
            "pgm": self.write("frame.pgm", pgm(width, height, PICTURE)),
            "pgm with a comment": self.write("comment.PGM",
                                             pgm(width, height, PICTURE, b"# scanner 3\n")),
            "png unfiltered": self.write("plain.png", gray_png(width, height, PICTURE)),
            "png, every filter": self.write("filters.png", gray_png(width, height, PICTURE,
                                                                     filters=(0, 1, 2, 3, 4))),
            "8-bit bitmap, bottom-up": self.write("up8.bmp", bitmap(width, height, PICTURE)),
            "8-bit bitmap, top-down": self.write("down8.bmp",
                                                 bitmap(width, height, PICTURE, top_down=True)),
            "8-bit bitmap, shuffled gray palette": self.write(
                "shuffled.bmp", bitmap(width, height, PICTURE, palette=shuffled)),
            "24-bit bitmap, bottom-up": self.write("up24.bmp",
                                                   bitmap(width, height, PICTURE, bits=24)),
            "24-bit bitmap, top-down": self.write(
                "down24.bmp", bitmap(width, height, PICTURE, bits=24, top_down=True)),
        }
        for name, path in cases.items():
            with self.subTest(case=name):
                loaded = oru.load_image(path)
                self.assertEqual(loaded, FRAME)
                self.assertEqual(oru.extract(loaded), oru.extract(FRAME))

    def test_other_sizes_are_centred_or_cropped_as_the_tool_does(self):
        for width, height in ((100, 50), (300, 400), (1, 1), (257, 295)):
            pixels = bytes((3 * x + 7 * y) % 251 for y in range(height) for x in range(width))
            for name, data in (("pgm", pgm(width, height, pixels)),
                               ("png", gray_png(width, height, pixels, filters=(1, 4))),
                               ("bmp", bitmap(width, height, pixels, top_down=True))):
                with self.subTest(size=(width, height), format=name):
                    path = self.write(f"image.{name}", data)
                    self.assertEqual(oru.load_image(path), centred(width, height, pixels))

    def test_bad_files_are_one_clear_error_naming_the_file(self):
        png = gray_png(4, 4, bytes(16))
        damaged = bytearray(png)
        damaged[40] ^= 0xFF
        cases = [
            ("image.tif", b"II*\0", "unknown image type"),
            ("short.pgm", pgm(4, 4, bytes(8)), "truncated"),
            ("deep.pgm", b"P5\n4 4\n65535\n" + bytes(32), "8-bit"),
            ("text.pgm", b"P2\n4 4\n255\n", "P5"),
            ("header.pgm", b"P5\n4", "header"),
            ("colour.png", gray_png(4, 4, bytes(48), colour=2), "8-bit gray"),
            ("damaged.png", bytes(damaged), "damaged"),
            ("cut.png", png[:30], "truncated"),
            ("fake.png", b"not a png at all", "not a PNG"),
            ("fake.bmp", b"BM" + bytes(10), "not a bitmap"),
            ("deep.bmp", bitmap(4, 4, bytes(16))[:28] + b"\x10\0" + bitmap(4, 4, bytes(16))[30:],
             "8-bit and 24-bit"),
            ("cut.bmp", bitmap(4, 4, bytes(16), bits=24)[:-10], "truncated"),
            ("huge.pgm", pgm(20000, 1, b""), "size"),
        ]
        for name, data, message in cases:
            with self.subTest(file=name):
                path = self.write(name, data)
                with self.assertRaises(oru.InvalidImage) as raised:
                    oru.load_image(path)
                self.assertIn(message, str(raised.exception))
                self.assertIn(name, str(raised.exception))

    def test_the_top_row_of_a_picture_is_frame_row_295(self):
        width, height = oru.IMAGE_WIDTH, oru.IMAGE_HEIGHT
        # A black band over the picture's top three rows, light gray below.
        picture = bytes(3 * width) + b"\xc8" * ((height - 3) * width)
        for name, data in (("top.png", gray_png(width, height, picture)),
                           ("top.pgm", pgm(width, height, picture)),
                           ("top-up.bmp", bitmap(width, height, picture)),
                           ("top-down.bmp", bitmap(width, height, picture, bits=24,
                                                   top_down=True))):
            with self.subTest(file=name):
                frame = oru.load_image(self.write(name, data))
                self.assertEqual(set(frame[(height - 3) * width:]), {0})
                self.assertEqual(set(frame[:(height - 3) * width]), {0xC8})

    def test_paths_may_be_path_objects(self):
        path = Path(self.write("frame.pgm", pgm(oru.IMAGE_WIDTH, oru.IMAGE_HEIGHT, PICTURE)))
        self.assertEqual(oru.load_image(path), FRAME)


class KindNames(unittest.TestCase):
    def test_extracted_minutiae_name_their_kinds(self):
        minutiae = oru.extract(FRAME).minutiae
        names = {minutia.kind_name for minutia in minutiae}
        self.assertEqual(names, {"ending", "bifurcation"})
        for minutia in minutiae:
            self.assertEqual(minutia.kind_name, oru.KIND_NAMES[minutia.kind])

    def test_kinds_may_be_given_by_name(self):
        by_name = oru.Template([(10, 20, 30, "ending"), (40, 50, 60, "bifurcation")])
        by_number = oru.Template([(10, 20, 30, oru.RIDGE_ENDING), (40, 50, 60, oru.BIFURCATION)])
        self.assertEqual(bytes(by_name), bytes(by_number))
        self.assertEqual([m.kind for m in by_name.minutiae], [1, 2])

    def test_unknown_kind_names_are_refused(self):
        for kind in ("End", "ridge", ""):
            with self.subTest(kind=kind):
                with self.assertRaises(oru.InvalidTemplate) as raised:
                    oru.Template([(10, 20, 30, kind)])
                self.assertIn("neither", str(raised.exception))

    def test_image_coordinates_put_each_minutia_where_the_picture_shows_it(self):
        extraction = oru.process(FRAME, output="skeleton")
        width, height = oru.IMAGE_WIDTH, oru.IMAGE_HEIGHT
        shown = rows_reversed(extraction.image, width, height)

        def on_skeleton(x, y):
            return any(0 <= y + dy < height and 0 <= x + dx < width and
                       shown[(y + dy) * width + x + dx] != 0
                       for dy in (-1, 0, 1) for dx in (-1, 0, 1))

        minutiae = extraction.template.minutiae
        self.assertGreater(len(minutiae), 15)
        self.assertTrue(all(on_skeleton(m.x, m.y) for m in minutiae))
        endings = [m for m in minutiae if m.kind_name == "ending"]
        self.assertGreater(len(endings), 10)
        # An ending's angle points along its ridge: skeleton 8 pixels ahead, none behind.
        steps = [(math.cos(math.radians(m.angle)), -math.sin(math.radians(m.angle)))
                 for m in endings]
        ahead = sum(on_skeleton(round(m.x + 8 * dx), round(m.y + 8 * dy))
                    for m, (dx, dy) in zip(endings, steps))
        behind = sum(on_skeleton(round(m.x - 8 * dx), round(m.y - 8 * dy))
                     for m, (dx, dy) in zip(endings, steps))
        self.assertGreaterEqual(ahead, 0.9 * len(endings))
        self.assertLessEqual(behind, 0.1 * len(endings))
        for m in minutiae:
            self.assertTrue(0 <= m.angle < 360)

    def test_kinds_extraction_never_gives_have_no_name(self):
        odd = oru.Template([(10, 20, 30, 7)], strict=False)
        self.assertIsNone(odd.minutiae[0].kind_name)


if __name__ == "__main__":
    unittest.main()
