"""The oru tool on image files of other resolutions and formats, and on packets: --dpi resamples
to 500 ppi on every command that reads images, TIFF and JPEG read to the frame they hold (broken
ones refused in one line), and unpacked templates equal the packed ones byte for byte.

    oru_formats_test.py ORU IMAGE_WRITER

IMAGE_WRITER writes TIFF and JPEG files through libtiff and libjpeg-turbo (tests/tools/
image_writer.cpp)."""
import json
import os
import subprocess
import tempfile
import unittest

import tool_test_support as support
from tool_test_support import read_pgm, run, write_pgm

WRITER = os.environ.get("ORU_IMAGE_WRITER", "oru_test_image_writer")
WIDTH, HEIGHT = 256, 296


def enlarged_twice(width, height, pixels):
    """The image at twice the resolution, interpolated linearly between pixel centres."""
    def taps(length):
        out = []
        for index in range(2 * length):
            centre = min(max((index + 0.5) / 2 - 0.5, 0.0), length - 1.0)
            first = min(int(centre), length - 2)
            out.append((first, centre - first))
        return out
    columns, rows = taps(width), taps(height)
    result = bytearray(4 * width * height)
    for y, (row, down) in enumerate(rows):
        upper = pixels[row * width:(row + 1) * width]
        lower = pixels[(row + 1) * width:(row + 2) * width]
        blended = [a + (b - a) * down for a, b in zip(upper, lower)]
        base = y * 2 * width
        for x, (column, across) in enumerate(columns):
            value = blended[column] + (blended[column + 1] - blended[column]) * across
            result[base + x] = int(value + 0.5)
    return 2 * width, 2 * height, result


def halved(width, height, pixels):
    """The image at half the resolution, each 2 x 2 block averaged."""
    result = bytearray((width // 2) * (height // 2))
    for y in range(height // 2):
        for x in range(width // 2):
            top = 2 * y * width + 2 * x
            total = pixels[top] + pixels[top + 1] + pixels[top + width] + pixels[top + width + 1]
            result[y * (width // 2) + x] = (total + 2) // 4
    return width // 2, height // 2, result


def minutiae_count(template_path):
    with open(template_path, "rb") as file:
        return file.read(1)[0]


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.work = cls.folder.name
        run("synth", os.path.join(cls.work, "500"), "--fingers", "2", "--impressions", "1",
            "--format", "pgm")
        cls.finger = cls.path("500", "001_1.pgm")
        cls.other = cls.path("500", "002_1.pgm")
        cls.template = cls.path("finger.tpl")
        run("extract", cls.finger, "-o", cls.template)
        cls.pixels = read_pgm(cls.finger)[2]

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.work, *parts)

    def score(self, first, second, *options):
        return json.loads(run("match", first, second, "--json", *options).stdout)["score"]

    def level_nine_threshold(self):
        return json.loads(run("match", self.template, self.template, "--level", "9",
                              "--json").stdout)["threshold"]

    def assert_one_line_error(self, result, *phrases):
        self.assertGreater(result.returncode, 0, result.stderr)  # an exit, never a signal
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        for phrase in phrases:
            self.assertIn(phrase, lines[0])


class UnpackedTemplates(Fixtures):
    def test_unpacking_gives_back_the_packed_templates_byte_for_byte(self):
        empty = self.path("empty.tpl")
        with open(empty, "wb") as file:
            file.write(bytes(256))
        other = self.path("other.tpl")
        run("extract", self.other, "-o", other)
        for first, second in ((self.template, other), (other, empty), (empty, self.template)):
            with self.subTest(first=first, second=second):
                packet = self.path("pair.pkt")
                run("pack", first, second, "-o", packet, "--force")
                unpacked = [self.path("first.tpl"), self.path("second.tpl")]
                run("unpack", packet, *unpacked, "--force")
                for original, copy in zip((first, second), unpacked):
                    with open(original, "rb") as a, open(copy, "rb") as b:
                        self.assertEqual(a.read(), b.read())

    def test_a_template_converted_from_a_packet_is_clean(self):
        packet = self.path("self.pkt")
        run("pack", self.template, self.template, "-o", packet, "--force")
        for frame in ("1", "2"):
            converted = self.path(f"frame{frame}.tpl")
            run("convert", packet, converted, "--frame", frame, "--force")
            with open(self.template, "rb") as a, open(converted, "rb") as b:
                self.assertEqual(a.read(), b.read())


class Resolution(Fixtures):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        width, height, pixels = read_pgm(cls.finger)
        cls.scaled = {}
        for resolution, scale in ((1000, enlarged_twice), (250, halved)):
            folder = cls.path(str(resolution))
            os.makedirs(folder)
            for name in ("001_1.pgm", "002_1.pgm"):
                image = os.path.join(folder, name)
                write_pgm(image, *scale(*read_pgm(cls.path("500", name))))
            cls.scaled[resolution] = os.path.join(folder, "001_1.pgm")

    def test_an_image_of_another_resolution_extracts_as_at_500_ppi(self):
        own_count = minutiae_count(self.template)
        threshold = self.level_nine_threshold()
        for resolution, image in self.scaled.items():
            with self.subTest(resolution=resolution):
                template = self.path(f"at{resolution}.tpl")
                run("extract", image, "-o", template, "--dpi", str(resolution), "--force")
                self.assertLessEqual(abs(minutiae_count(template) - own_count), own_count // 6)
                self.assertGreaterEqual(self.score(self.template, template), threshold)

    def test_without_dpi_the_enlarged_image_loses_most_minutiae(self):
        template = self.path("unresampled.tpl")
        run("extract", self.scaled[1000], "-o", template, "--force")
        self.assertLess(minutiae_count(template), minutiae_count(self.template) // 2)

    def test_every_command_that_reads_images_resamples_them(self):
        image, folder = self.scaled[1000], self.path("1000")
        threshold = self.level_nine_threshold()
        store = "sqlite:" + self.path("store.sqlite")
        # One resolution for every image a command reads; templates are taken as they are.
        matched = json.loads(run("match", image, self.template, "--dpi", "1000", "--json").stdout)
        self.assertGreaterEqual(matched["score"], threshold)
        found = json.loads(run("identify", image, folder, "--dpi", "1000", "--json",
                               "--quiet").stdout)
        self.assertEqual(os.path.basename(found["name"]), "001_1.pgm")
        matrix = json.loads(run("scores", image, folder, "--dpi", "1000", "--json",
                                "--quiet").stdout)
        genuine, impostor = matrix["scores"][0]
        self.assertGreaterEqual(genuine, threshold)
        self.assertLess(impostor, threshold)
        own = json.loads(run("quality", self.finger, "--json").stdout)[0]["quality"]
        resampled = json.loads(run("quality", image, "--dpi", "1000", "--json").stdout)[0]
        self.assertLessEqual(abs(resampled["quality"] - own), 10)
        outputs = self.path("folder-templates")
        run("extract", folder, "-o", outputs, "--dpi", "1000", "--quiet")
        self.assertGreaterEqual(self.score(self.template, os.path.join(outputs, "001_1.tpl")),
                                threshold)
        packet = self.path("resampled.pkt")
        run("pack", image, self.template, "-o", packet, "--dpi", "1000", "--force")
        run("enrol", "--db", store, "--id", "alice", image, "--dpi", "1000", "--min-quality", "0")
        verified = json.loads(run("verify", self.finger, "--db", store, "--id", "alice",
                                  "--json").stdout)
        self.assertTrue(verified["matched"])
        verified = json.loads(run("verify", image, "--db", store, "--id", "alice", "--dpi", "1000",
                                  "--json").stdout)
        self.assertTrue(verified["matched"])
        captured = self.path("captured.pgm")
        run("capture", "--sim", "--sim-frames", image, captured, "--dpi", "1000", "--force")
        self.assertGreaterEqual(self.score(self.template, captured), threshold)

    def test_resolutions_out_of_range_are_refused_in_one_line(self):
        image = self.scaled[1000]
        commands = [["extract", image], ["match", image, image], ["identify", image, image],
                    ["scores", image, image], ["quality", image], ["pack", image, image, "-o",
                                                                   self.path("never.pkt")],
                    ["evaluate", self.path("1000")], ["enrol", "--id", "x", image],
                    ["verify", image, "--id", "x"], ["capture", "--sim", self.path("never.png")]]
        for command in commands:
            for value in ("99", "4001", "abc"):
                with self.subTest(command=command[0], value=value):
                    result = run(*command, "--dpi", value, check=False)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assert_one_line_error(result, "--dpi", "100 to 4000")
        self.assertFalse(os.path.exists(self.path("never.pkt")))


class TiffAndJpeg(Fixtures):
    def write(self, kind, source=None, extension=None):
        extension = extension or (".tif" if kind.startswith("tiff") else ".jpg")
        target = self.path(kind + extension)
        subprocess.run([WRITER, kind, source or self.finger, target], check=True)
        return target

    def frame_of(self, image):
        """The frame the tool reads from `image`, as the simulated scanner serves it."""
        captured = self.path("frame.pgm")
        run("capture", "--sim", "--sim-frames", image, captured, "--force")
        width, height, pixels = read_pgm(captured)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        return pixels

    def test_tiff_reads_to_the_pixels_it_holds(self):
        luma = lambda p: (6968 * p + 23434 * (255 - p) + 2366 * ((3 * p) & 255) + 16384) >> 15
        expected = {"tiff-gray": self.pixels, "tiff-gray-lzw": self.pixels,
                    "tiff-gray-deflate": self.pixels, "tiff-miniswhite": self.pixels,
                    "tiff-rgb": bytes(luma(p) for p in self.pixels)}
        for kind, pixels in expected.items():
            for extension in (".tif", ".tiff"):
                with self.subTest(kind=kind, extension=extension):
                    self.assertEqual(self.frame_of(self.write(kind, extension=extension)), pixels)

    def test_jpeg_reads_close_to_the_pixels_it_was_made_from(self):
        threshold = self.level_nine_threshold()
        for kind in ("jpeg-gray", "jpeg-rgb", "jpeg-progressive"):
            for extension in (".jpg", ".jpeg"):
                with self.subTest(kind=kind, extension=extension):
                    image = self.write(kind, extension=extension)
                    pixels = self.frame_of(image)
                    differences = [abs(a - b) for a, b in zip(pixels, self.pixels)]
                    self.assertLess(sum(differences) / len(differences), 2.0)
                    self.assertLess(max(differences), 16)
                    self.assertGreaterEqual(self.score(self.template, image), threshold)

    def test_tiff_and_jpeg_of_another_resolution_are_resampled(self):
        enlarged = self.path("enlarged.pgm")
        write_pgm(enlarged, *enlarged_twice(*read_pgm(self.finger)))
        threshold = self.level_nine_threshold()
        for kind in ("tiff-gray-lzw", "jpeg-gray"):
            with self.subTest(kind=kind):
                image = self.write(kind, source=enlarged)
                self.assertGreaterEqual(self.score(self.template, image, "--dpi", "1000"),
                                        threshold)

    def test_layouts_the_readers_do_not_take_are_refused_by_name(self):
        refused = {"tiff-16bit": "16-bit", "tiff-cmyk": "CMYK", "tiff-tiled": "tiled",
                   "tiff-planar": "separate colour planes", "jpeg-cmyk": "CMYK"}
        for kind, reason in refused.items():
            with self.subTest(kind=kind):
                image = self.write(kind)
                result = run("extract", image, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assert_one_line_error(result, image, reason)

    def test_broken_files_are_refused_in_one_line(self):
        with open(self.write("tiff-gray-deflate"), "rb") as file:
            tiff = file.read()
        with open(self.write("jpeg-gray"), "rb") as file:
            jpeg = file.read()
        # A little-endian TIFF whose one IFD claims 100000 x 100000 gray pixels in one strip.
        entries = [(256, 4, 100000), (257, 4, 100000), (258, 3, 8), (262, 3, 1), (273, 4, 8),
                   (277, 3, 1), (278, 4, 100000), (279, 4, 10)]
        huge_tiff = b"II*\x00" + (8).to_bytes(4, "little") + len(entries).to_bytes(2, "little")
        for tag, kind, value in entries:
            huge_tiff += (tag.to_bytes(2, "little") + kind.to_bytes(2, "little") +
                          (1).to_bytes(4, "little") + value.to_bytes(4, "little"))
        huge_tiff += bytes(4)
        broken = {"empty.tif": b"", "empty.jpg": b"", "garbage.tif": b"not a tiff at all" * 10,
                  "garbage.jpg": b"not a jpeg at all" * 10, "cut_header.tif": tiff[:40],
                  "cut_data.tif": tiff[:len(tiff) // 2], "cut_header.jpg": jpeg[:200],
                  "cut_data.jpg": jpeg[:len(jpeg) // 2], "huge.tif": huge_tiff,
                  "flipped.jpg": jpeg[:600] + bytes(b ^ 0x55 for b in jpeg[600:2000]) +
                  jpeg[2000:]}
        for name, data in broken.items():
            with self.subTest(name=name):
                image = self.path(name)
                with open(image, "wb") as file:
                    file.write(data)
                result = run("extract", image, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assert_one_line_error(result, image)


if __name__ == "__main__":
    support.take_tool_argument()
    WRITER = support.take_path_argument(WRITER)
    unittest.main()
