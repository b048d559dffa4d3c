"""The tool's pictures for people: the marked picture, the stage pictures and the DET SVG, checked
pixel by pixel and element by element."""
import json
import os
import re
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_pixels import colour_counts, pixel, read_png  # noqa: E402
import tool_test_support as support  # noqa: E402
from tool_test_support import run  # noqa: E402

WIDTH, HEIGHT = 256, 296
ENDING = (213, 94, 0)
BIFURCATION = (0, 158, 115)
SKELETON = (150, 200, 235)
WHITE = (255, 255, 255)
SVG = "{http://www.w3.org/2000/svg}"


def ring_points(minutia):
    """Four points on the ring drawn around a minutia, where --json says it shows."""
    x, y = minutia["x"], minutia["y"]
    return [(x + 3, y), (x - 3, y), (x, y + 3), (x, y - 3)]


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        run("synth", cls.folder.name, "--fingers", "1", "--impressions", "1")
        cls.finger = os.path.join(cls.folder.name, "001_1.png")
        cls.minutiae = json.loads(run("extract", cls.finger, "--json").stdout)["minutiae"]

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_marked_picture_shows_both_kinds_in_their_colours(self):
        for overlay in ([], ["--overlay"]):
            with self.subTest(overlay=overlay):
                out = self.path(f"marked{len(overlay)}.png")
                run("extract", self.finger, "--marked", out, *overlay)
                picture = read_png(out)
                self.assertEqual(picture[:3], (WIDTH, HEIGHT, 3))
                counts = colour_counts(picture)
                self.assertGreater(counts.get(SKELETON, 0), 2000)
                kinds = {"ending": ENDING, "bifurcation": BIFURCATION}
                self.assertEqual({m["kind"] for m in self.minutiae}, set(kinds))
                # Later marks may cover part of an earlier ring; most rings stay whole.
                found = sum(
                    any(pixel(picture, x, y) == kinds[m["kind"]] for x, y in ring_points(m))
                    for m in self.minutiae)
                self.assertGreaterEqual(found, 0.9 * len(self.minutiae))
                # Each mark has a tail: more pixels of each colour than the rings alone hold.
                for kind, colour in kinds.items():
                    marks = sum(m["kind"] == kind for m in self.minutiae)
                    self.assertGreater(counts.get(colour, 0), marks * 28, kind)

    def test_overlay_draws_over_the_image(self):
        plain = self.path("plain.png")
        over = self.path("over.png")
        run("extract", self.finger, "--marked", plain)
        run("extract", self.finger, "--marked", over, "--overlay")
        source, plain, over = read_png(self.finger), read_png(plain), read_png(over)
        marked = {ENDING, BIFURCATION, SKELETON}
        dark, light = [], []
        for y in range(HEIGHT):
            for x in range(WIDTH):
                if pixel(plain, x, y) in marked:
                    self.assertEqual(pixel(over, x, y), pixel(plain, x, y))
                    continue
                self.assertEqual(pixel(plain, x, y), WHITE)
                gray = pixel(over, x, y)
                self.assertEqual(len(set(gray)), 1, (x, y, gray))
                value = pixel(source, x, y)[0]
                self.assertGreaterEqual(gray[0], value)
                (dark if value < 100 else light if value > 200 else []).append(gray[0])
        # Faded, but the ridges still darker than the valleys.
        self.assertTrue(dark and light)
        self.assertLess(sum(dark) / len(dark) + 40, sum(light) / len(light))

    def test_gray_marked_picture_keeps_the_kinds_apart(self):
        out = self.path("marked.pgm")
        run("extract", self.finger, "--marked", out)
        with open(out, "rb") as file:
            data = file.read()
        header = b"P5\n256 296\n255\n"
        self.assertTrue(data.startswith(header))
        levels = {}
        for value in data[len(header):]:
            levels[value] = levels.get(value, 0) + 1
        self.assertEqual(set(levels), {0, 110, 200, 255})
        self.assertGreater(levels[255], WIDTH * HEIGHT // 2)

    def test_library_bitmap_is_refused_an_overlay(self):
        out = self.path("refused.bmp")
        result = run("extract", self.finger, "--marked", out, "--overlay", check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_stage_pictures_are_numbered_full_size_and_indexed(self):
        stages = self.path("stages")
        run("extract", self.finger, "--stages", stages)
        names = sorted(name for name in os.listdir(stages) if re.match(r"\d\d-", name))
        self.assertEqual([int(name[:2]) for name in names], list(range(1, len(names) + 1)))
        pictures = {}
        for name in names:
            picture = read_png(os.path.join(stages, name))
            self.assertEqual(picture[:2], (WIDTH, HEIGHT), name)
            pictures[name[3:-4]] = picture
        # No two pictures alike.
        contents = [tuple(picture[3]) for picture in pictures.values()]
        self.assertEqual(len(set(contents)), len(contents))
        with open(os.path.join(stages, "index.html")) as file:
            page = file.read()
        shown = re.findall(r"<img src='([^']+)'", page)
        self.assertEqual(shown, names)
        captions = re.findall(r"<figcaption><b>([^<]+)</b>: ([^<]+)</figcaption>", page)
        self.assertEqual([name for name, _ in captions], names)
        self.assertTrue(all(len(caption) > 20 for _, caption in captions))
        overview = read_png(os.path.join(stages, "overview.png"))
        rows = (len(names) + 4) // 5
        self.assertEqual(overview[:2], (5 * (WIDTH + 8) + 8, rows * (HEIGHT + 8) + 8))
        self.assertEqual(pixel(overview, 8, 8), pixel(pictures["smoothed"], 0, 0))

        counts = {name: colour_counts(picture) for name, picture in pictures.items()}
        background = counts["background-plane"]
        self.assertEqual(set(background), {(0, 0, 0), WHITE})
        # Full height: background at the top and the bottom rows, foreground in between.
        plane = pictures["background-plane"]
        self.assertEqual(pixel(plane, 128, 148), WHITE)
        self.assertEqual(pixel(plane, 0, HEIGHT - 1), (0, 0, 0))
        classes = set(counts["classes"])
        self.assertLessEqual(classes, {(230, 159, 0), (86, 180, 233), (0, 158, 115)})
        self.assertGreaterEqual(len(classes), 2)
        for name in ("orientation", "orientation-updated", "block-orientation"):
            self.assertGreater(counts[name].get((200, 30, 30), 0), 500, name)
            self.assertGreater(counts[name].get((70, 70, 90), 0), 500, name)
        self.assertGreater(len(counts["orientation-hue-grade"]), 100)
        tinted = sum(n for (r, g, b), n in counts["foreground"].items() if b > r + 40)
        untouched = sum(n for (r, g, b), n in counts["foreground"].items() if r == g == b)
        self.assertGreater(tinted, 5000)
        self.assertGreater(untouched, 20000)
        for name in ("ridges", "skeleton"):
            self.assertEqual(set(counts[name]), {(0, 0, 0), WHITE}, name)
        self.assertLess(counts["skeleton"][(0, 0, 0)], counts["ridges"][(0, 0, 0)] / 2)
        for colour in (ENDING, BIFURCATION, SKELETON):
            self.assertGreater(counts["minutiae"].get(colour, 0), 100, colour)


class DetPicture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        images = os.path.join(cls.folder.name, "images")
        run("synth", images, "--fingers", "4", "--impressions", "3")
        cls.svg = os.path.join(cls.folder.name, "det.svg")
        cls.report = json.loads(run("evaluate", images, "--svg", cls.svg, "--json").stdout)
        cls.root = ElementTree.parse(cls.svg).getroot()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def elements(self, tag):
        return list(self.root.iter(SVG + tag))

    def histogram_frame(self):
        frames = [rect for rect in self.elements("rect") if rect.get("stroke") == "black"]
        return min(frames, key=lambda rect: abs(float(rect.get("x")) - 500))

    def test_histogram_bars_read_as_counts_on_the_scale(self):
        frame = self.histogram_frame()
        floor = float(frame.get("y")) + float(frame.get("height"))
        ticks = {}
        for text in self.elements("text"):
            if (text.get("text-anchor") == "end"
                    and float(frame.get("x")) - 20 < float(text.get("x")) < float(frame.get("x"))):
                ticks[int(text.text)] = floor - (float(text.get("y")) - 4)
        self.assertEqual(sorted(ticks), [10 ** k for k in range(len(ticks))])
        self.assertGreaterEqual(len(ticks), 2)
        step = ticks[10] - ticks[1]
        # The SVG keeps six significant digits.
        self.assertAlmostEqual(ticks[1], step, delta=0.01)
        totals = {}
        for rect in self.elements("rect"):
            colour = rect.get("fill")
            if colour not in ("#27ae60", "#2980b9") or rect.get("width") == "10":
                continue
            height = float(rect.get("height"))
            if height == 0:
                continue
            self.assertAlmostEqual(float(rect.get("y")) + height, floor, delta=0.01)
            count = 10 ** (height / step - 1)
            self.assertAlmostEqual(count, round(count), delta=0.001 * count)
            totals[colour] = totals.get(colour, 0) + round(count)
        self.assertEqual(totals["#27ae60"], self.report["genuine_pairs"])
        self.assertEqual(totals["#2980b9"], self.report["impostor_pairs"])

    def test_legend_is_clear_of_the_bars(self):
        frame = self.histogram_frame()
        legend = [text for text in self.elements("text")
                  if text.text and text.text.startswith(("genuine", "impostor"))]
        self.assertEqual(len(legend), 2)
        self.assertIn(f"({self.report['genuine_pairs']})", legend[0].text)
        for text in legend:
            self.assertLess(float(text.get("y")), float(frame.get("y")))

    def test_curve_of_separable_scores_stays_inside_the_frame(self):
        self.assertEqual(self.report["eer"], 0.0)
        frame = next(rect for rect in self.elements("rect") if rect.get("stroke") == "#888")
        left, top = float(frame.get("x")), float(frame.get("y"))
        right, bottom = left + float(frame.get("width")), top + float(frame.get("height"))
        curve = next(line for line in self.elements("polyline") if line.get("stroke") == "#c0392b")
        points = [tuple(map(float, point.split(","))) for point in curve.get("points").split()]
        grid = [line for line in self.elements("line")
                if line.get("stroke") == "#ddd" and float(line.get("x1")) < 500]
        first_column = min(float(line.get("x1")) for line in grid)
        lowest_row = max(float(line.get("y1")) for line in grid)
        for x, y in points:
            self.assertTrue(left + 5 < x <= right and top <= y < bottom - 5, (x, y))
        # The zero rates of separable scores sit in the bands before the first decades.
        self.assertTrue(any(x < first_column - 5 for x, _ in points))
        self.assertTrue(any(y > lowest_row + 5 for _, y in points))
        # The error-versus-reject curve, all zeros here, stands clear of its frame too.
        panel = max((rect for rect in self.elements("rect") if rect.get("stroke") == "black"),
                    key=lambda rect: float(rect.get("x")))
        panel_bottom = float(panel.get("y")) + float(panel.get("height"))
        reject = next(line for line in self.elements("polyline")
                      if line.get("stroke") == "#8e44ad")
        heights = {float(point.split(",")[1]) for point in reject.get("points").split()}
        self.assertEqual(len(heights), 1)
        self.assertLess(heights.pop(), panel_bottom - 4)


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
