"""The oru tool as a user runs it: commands, JSON output, errors and refusals to overwrite."""
import ctypes
import math
import os
import random
import unittest

import tool_test_support as support
from tool_test_support import run, run_json

# The shared library, when given, to compare the tool's searches with OruMatchNEx.
LIBRARY = os.environ.get("ORU_LIBRARY")


def generated_gallery(count, seed):
    """`count` 256-byte templates: jittered impressions of a few random fingers, with unusable
    (empty) entries here and there and a copy of entry 2 near the end, which ties with it."""
    chooser = random.Random(seed)
    fingers = []
    for _ in range(12):
        minutiae = []
        while len(minutiae) < 36:
            row, column = chooser.randint(40, 255), chooser.randint(30, 225)
            if all(math.hypot(row - r, column - c) >= 12 for r, c, _, _ in minutiae):
                minutiae.append((row, column, chooser.randint(1, 360), chooser.choice((1, 2))))
        fingers.append(minutiae)
    templates = []
    for index in range(count):
        if index % 89 == 7:
            templates.append(bytes(256))
            continue
        kept = [(min(295, max(0, row + chooser.randint(-2, 2))),
                 min(255, max(0, column + chooser.randint(-2, 2))), direction, kind)
                for row, column, direction, kind in fingers[index % len(fingers)]
                if chooser.random() < 0.85]
        data = bytearray(256)
        data[0] = len(kept)
        for slot, (row, column, direction, kind) in enumerate(kept):
            value = (row << 23) | (column << 14) | (direction << 5) | kind
            data[1 + 4 * slot:5 + 4 * slot] = value.to_bytes(4, "big")
        templates.append(bytes(data))
    templates[count - 3] = templates[2]
    return templates


def library_search(probe, templates, level, rotation=180):
    """OruMatchNEx's answer and OruMatchNScores' scores from the shared library."""
    library = ctypes.CDLL(LIBRARY)
    gallery = (ctypes.c_uint8 * (256 * len(templates))).from_buffer_copy(b"".join(templates))
    probe_buffer = (ctypes.c_uint8 * 256).from_buffer_copy(probe)
    scores = (ctypes.c_uint16 * len(templates))()
    library.OruMatchNScores(probe_buffer, gallery, len(templates), rotation, scores)
    return library.OruMatchNEx(probe_buffer, gallery, len(templates), level, rotation), list(scores)


class OruTool(support.FolderPerTest):
    def assert_one_line_error(self, result):
        self.assertNotEqual(result.returncode, 0)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("oru: "), lines[0])

    def test_devices_with_and_without_the_simulator(self):
        devices = run_json("devices", "--sim")["devices"]
        self.assertEqual([d["name"] for d in devices], ["OruScanner 1", "OruScanner 2"])
        self.assertIn("card", devices[0])

    def test_capture_extract_and_round_trip_through_a_packet(self):
        image = self.path("finger.png")
        capture = run_json("capture", "--sim", image)
        self.assertGreater(capture["captures"], 1, "the sensor is empty at first")
        first = self.path("first.tpl")
        extracted = run_json("extract", image, "-o", first, "--marked", self.path("marked.bmp"))
        self.assertEqual(extracted["count"], len(extracted["minutiae"]))
        self.assertEqual(os.path.getsize(first), 256)
        self.assertEqual(os.path.getsize(self.path("marked.bmp")), 76854)
        second = self.path("second.tpl")
        run("extract", image, "-o", second, "--scale", "50")
        packet = self.path("pair.pkt")
        run("pack", first, second, "-o", packet)
        run("unpack", packet, self.path("a.tpl"), self.path("b.tpl"))
        with open(first, "rb") as a, open(self.path("a.tpl"), "rb") as b:
            self.assertEqual(a.read()[:169], b.read()[:169])

    def test_match_and_identify_report_scores(self):
        run("synth", self.folder.name, "--fingers", "3", "--impressions", "2")
        probe = self.path("001_1.png")
        same = run_json("match", probe, probe)
        self.assertEqual(same["threshold"], 50)
        self.assertEqual(same["match"], same["score"] >= 50)
        gallery = self.path("gallery")
        os.mkdir(gallery)
        for finger in ("001", "002", "003"):
            run("extract", self.path(f"{finger}_2.png"), "-o", os.path.join(gallery, f"{finger}.tpl"))
        found = run_json("identify", probe, gallery)
        self.assertEqual(len(found["entries"]), 3)
        self.assertIn(found["found"], (-1, 0, 1, 2))

    def test_identify_equals_the_search_export_on_any_thread_count(self):
        if not LIBRARY:
            self.skipTest("ORU_LIBRARY names no library to compare with")
        templates = generated_gallery(2500, seed=7)
        gallery = self.path("gallery.bin")
        with open(gallery, "wb") as file:
            file.write(b"".join(templates))
        probes = {"genuine": templates[14], "copy of entry 2": templates[2],
                  "unusable": bytes(256)}
        for name, probe in probes.items():
            probe_file = self.path(f"{name}.tpl")
            with open(probe_file, "wb") as file:
                file.write(probe)
            for level in (0, 9):
                expected, scores = library_search(probe, templates, level)
                ranked = sorted(range(len(scores)), key=lambda k: (-scores[k], k))[:5]
                for threads in ("1", "2", "7", "0"):
                    with self.subTest(probe=name, level=level, threads=threads):
                        if name == "unusable":
                            # A probe without minutiae would score 0 everywhere: refused.
                            refused = run("identify", probe_file, gallery, "--level", str(level),
                                          "--threads", threads, "--json", check=False)
                            self.assertEqual(refused.returncode, 3, refused.stderr)
                            continue
                        report = run_json("identify", probe_file, gallery, "--level", str(level),
                                          "--threads", threads, "--top", "5")
                        self.assertEqual(report["found"], expected)
                        self.assertEqual([e["score"] for e in report["entries"]], scores)
                        top = [{"index": k, "name": f"gallery.bin#{k}", "score": scores[k]}
                               for k in ranked]
                        self.assertEqual(report["top"], top)
                        text = run("identify", probe_file, gallery, "--level", str(level),
                                   "--threads", threads, "--top", "2").stdout.splitlines()
                        if expected < 0:
                            self.assertEqual(text[0], f"no match in 2500 templates (best score "
                                             f"{max(scores)}, threshold {report['threshold']})")
                        else:
                            self.assertEqual(text[0], f"match: gallery.bin#{expected} (index "
                                             f"{expected}, score {scores[expected]}, threshold "
                                             f"{report['threshold']})")
                        self.assertEqual(text[1:], [
                            f"   {rank + 1}. gallery.bin#{k} (index {k}, score {scores[k]})"
                            for rank, k in enumerate(ranked[:2])])
        # More than the gallery holds ranks every entry.
        _, scores = library_search(templates[14], templates, 5)
        everything = run_json("identify", self.path("genuine.tpl"), gallery, "--top", "3000")
        self.assertEqual([(e["index"], e["score"]) for e in everything["top"]],
                         sorted(enumerate(scores), key=lambda entry: (-entry[1], entry[0])))

    def test_thread_and_top_counts_are_checked(self):
        template = self.path("five.tpl")
        with open(template, "wb") as file:
            file.write(b"\x01" + (100 << 23 | 100 << 14 | 90 << 5 | 1).to_bytes(4, "big")
                       + bytes(251))
        for command in (["identify", template, template], ["evaluate", self.folder.name]):
            result = run(*command, "--threads", "-1", check=False)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("--threads: must be a whole number 0 or more, not -1", result.stderr)
        result = run("identify", template, template, "--top", "0", check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--top", result.stderr)
        found = run_json("identify", template, template, "--threads", "0", "--top", "1")
        self.assertEqual(found["top"], [{"index": 0, "name": "five.tpl#0", "score": found[
            "entries"][0]["score"]}])

    def test_stage_pictures(self):
        image = self.path("finger.png")
        run("capture", "--sim", image)
        stages = self.path("stages")
        run("extract", image, "--stages", stages)
        names = sorted(os.listdir(stages))
        for stage in ("smoothed", "orientation", "ridges", "skeleton"):
            self.assertTrue(any(stage in name for name in names), (stage, names))

    def test_nothing_is_overwritten_without_force(self):
        image = self.path("finger.png")
        run("capture", "--sim", image)
        with open(image, "rb") as file:
            before = file.read()
        self.assert_one_line_error(run("capture", "--sim", image, check=False))
        with open(image, "rb") as file:
            self.assertEqual(file.read(), before)
        run("capture", "--sim", image, "--force")

    def test_bad_input_gives_one_line_and_a_failure_status(self):
        not_a_template = self.path("junk.tpl")
        with open(not_a_template, "wb") as file:
            file.write(b"\xff" * 100)
        self.assert_one_line_error(run("match", not_a_template, not_a_template, check=False))
        bad_packet = self.path("junk.pkt")
        with open(bad_packet, "wb") as file:
            file.write(b"\x00" * 50)
        self.assert_one_line_error(
            run("unpack", bad_packet, self.path("a.tpl"), self.path("b.tpl"), check=False))
        not_an_image = self.path("junk.png")
        with open(not_an_image, "wb") as file:
            file.write(b"not a png")
        self.assert_one_line_error(run("extract", not_an_image, check=False))
        probe = self.path("five.tpl")
        with open(probe, "wb") as file:
            file.write(b"\x01" + (100 << 23 | 100 << 14 | 90 << 5 | 1).to_bytes(4, "big")
                       + bytes(251))
        for size in (0, 300):
            gallery = self.path(f"gallery{size}.bin")
            with open(gallery, "wb") as file:
                file.write(bytes(size))
            result = run("identify", probe, gallery, check=False)
            self.assert_one_line_error(result)
            self.assertIn("templates of 256 bytes one after another", result.stderr)

    def test_other_image_sizes_are_centred_with_a_note(self):
        small = self.path("small.pgm")
        with open(small, "wb") as file:
            file.write(b"P5\n100 80\n255\n" + bytes(range(100)) * 80)
        result = run("extract", small)
        self.assertIn("centred on a white 256 x 296 canvas", result.stderr)

    def test_evaluate_a_small_synthetic_set(self):
        run("synth", self.folder.name, "--fingers", "3", "--impressions", "3")
        report = run_json("evaluate", self.folder.name, "--svg", self.path("det.svg"))
        self.assertEqual(report["images"], 9)
        self.assertEqual(report["genuine_pairs"], 9)
        self.assertEqual(report["impostor_pairs"], 27)
        self.assertEqual(len(report["levels"]), 10)
        with open(self.path("det.svg")) as file:
            self.assertTrue(file.read().startswith("<svg"))


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
