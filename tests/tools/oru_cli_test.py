"""The oru tool as a user runs it: commands, JSON output, errors and refusals to overwrite."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ORU = os.environ.get("ORU_TOOL", "oru")


def run(*arguments, check=True):
    result = subprocess.run([ORU, *arguments], capture_output=True, text=True, timeout=300)
    if check and result.returncode != 0:
        raise AssertionError(f"oru {' '.join(arguments)} failed: {result.stderr}")
    return result


def run_json(*arguments):
    return json.loads(run(*arguments, "--json").stdout)


class OruTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = lambda name: os.path.join(self.folder.name, name)

    def tearDown(self):
        self.folder.cleanup()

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

    def test_stage_pictures(self):
        image = self.path("finger.png")
        run("capture", "--sim", image)
        stages = self.path("stages")
        run("extract", image, "--stages", stages)
        names = sorted(os.listdir(stages))
        for stage in ("smooth1", "orientation", "ridges", "skeleton"):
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
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ORU = sys.argv.pop(1)
    unittest.main()
