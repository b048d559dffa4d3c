"""oru quality, the capture hints and --min-quality, and the quality parts of evaluate, as a user
runs them; with the shared library given, the tool's qualities against OruImageQuality's."""
import ctypes
import json
import os
import tempfile
import unittest

import tool_test_support as support
from tool_test_support import read_pgm, rows_reversed, run, write_pgm

LIBRARY = os.environ.get("ORU_LIBRARY")
WIDTH, HEIGHT = 256, 296


def read_frame(path):
    """The frame (bottom row first) in a PGM file the tool wrote, which stores it top row first."""
    width, height, pixels = read_pgm(path)
    return rows_reversed(pixels, width, height)


class OruQuality(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = self.folder.name
        run("synth", self.path, "--fingers", "3", "--impressions", "4", "--format", "pgm")
        self.images = sorted(os.path.join(self.path, name) for name in os.listdir(self.path))

    def tearDown(self):
        self.folder.cleanup()

    def test_json_lists_image_quality_and_reasons(self):
        blank = os.path.join(self.path, "blank.pgm")
        write_pgm(blank, WIDTH, HEIGHT, b"\xff" * (WIDTH * HEIGHT))
        results = json.loads(run("quality", *self.images, blank, "--json").stdout)
        self.assertEqual([result["image"] for result in results], self.images + [blank])
        for result in results:
            self.assertEqual(set(result), {"image", "quality", "reasons"})
            self.assertTrue(0 <= result["quality"] <= 100)
        self.assertEqual(results[-1]["quality"], 0)
        self.assertIn("too-little-finger", results[-1]["reasons"])
        text = run("quality", blank).stdout
        self.assertIn("quality 0", text)
        self.assertIn("place more of the finger on the sensor", text)

    @unittest.skipUnless(LIBRARY, "needs ORU_LIBRARY")
    def test_the_tool_and_the_library_agree(self):
        library = ctypes.CDLL(LIBRARY)
        results = json.loads(run("quality", *self.images, "--json").stdout)
        names = ("too-little-finger", "off-centre-left", "off-centre-right", "off-centre-up",
                 "off-centre-down", "too-light", "too-dark", "low-contrast", "broken-flow",
                 "few-minutiae")
        for image, result in zip(self.images, results):
            pixels = (ctypes.c_uint8 * (WIDTH * HEIGHT)).from_buffer_copy(read_frame(image))
            score, reasons = ctypes.c_int32(), ctypes.c_uint32()
            self.assertEqual(library.OruImageQuality(pixels, ctypes.byref(score),
                                                     ctypes.byref(reasons)), 0)
            self.assertEqual(score.value, result["quality"], image)
            self.assertEqual([name for bit, name in enumerate(names) if reasons.value >> bit & 1],
                             result["reasons"], image)

    def test_capture_hints_and_min_quality(self):
        blank = os.path.join(self.path, "blank.pgm")
        write_pgm(blank, WIDTH, HEIGHT, b"\xff" * (WIDTH * HEIGHT))
        output = os.path.join(self.path, "captured.pgm")
        # Two empty frames, then a finger: a hint for each empty one.
        result = json.loads(run("capture", "--sim", "--sim-frames", blank, "--sim-frames", blank,
                                "--sim-frames", self.images[0], output, "--json").stdout)
        self.assertEqual(result["captures"], 3)
        self.assertEqual([hint["capture"] for hint in result["hints"]], [1, 2])
        self.assertTrue(all(hint["hint"] == "place the finger on the sensor"
                            for hint in result["hints"]))
        self.assertEqual(read_frame(output), read_frame(self.images[0]))
        # A quality no frame reaches: polls until the time-out, one line, failure status.
        failed = run("capture", "--sim", "--sim-frames", self.images[0], output, "--force",
                     "--min-quality", "100", "--polls", "3", check=False)
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn("no frame of quality 100 after 3 captures", failed.stderr)
        self.assertEqual(failed.stdout.count("weak, quality"), 3)
        refused = run("capture", "--sim", output, "--force", "--min-quality", "101", check=False)
        self.assertNotEqual(refused.returncode, 0)

    def test_evaluate_reports_quality_quintiles_and_the_reject_curve(self):
        svg = os.path.join(self.path, "det.svg")
        report = json.loads(run("evaluate", self.path, "--svg", svg, "--json").stdout)
        self.assertEqual(len(report["qualities"]), len(self.images))
        self.assertEqual(len(report["fnmr_per_quality_quintile"]), 5)
        curve = report["error_versus_reject"]
        self.assertEqual([point["rejected_percent"] for point in curve], list(range(31)))
        self.assertEqual(curve[0]["fnmr"], report["fnmr_at_fmr_1_percent"])
        lowest = [entry["lowest_quality"] for entry in report["fnmr_per_quality_quintile"]]
        self.assertEqual(lowest, sorted(lowest))
        with open(svg, encoding="utf-8") as file:
            self.assertIn("rejected, lowest quality", file.read())


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
