"""oru convert and oru extract --format as a user runs them: templates, packets and the ISO and
ANSI finger minutiae records."""
import os
import struct
import unittest

import tool_test_support as support
from tool_test_support import run, run_json


def template_bytes(minutiae):
    """A 256-byte template of (row, column, direction, kind) minutiae."""
    data = bytearray(256)
    data[0] = len(minutiae)
    for index, (row, column, direction, kind) in enumerate(minutiae):
        struct.pack_into(">I", data, 1 + 4 * index, row << 23 | column << 14 | direction << 5 | kind)
    return bytes(data)


MINUTIAE = [(10, 20, 90, 2), (3, 3, 360, 1), (150, 130, 60, 1), (200, 100, 181, 2)]


class Convert(support.FolderPerTest):
    def setUp(self):
        super().setUp()
        self.template = self.path("finger.tpl")
        with open(self.template, "wb") as file:
            file.write(template_bytes(MINUTIAE))

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def test_formats_follow_the_file_names(self):
        run("convert", self.template, self.path("finger.iso"))
        iso = self.read("finger.iso")
        self.assertEqual(len(iso), 30 + 6 * len(MINUTIAE))
        self.assertEqual(iso[:8], b"FMR\0 20\0")
        self.assertEqual(iso[28:34], bytes.fromhex("80 EB 01 1D C0 00"))
        self.assertEqual(iso[34:40], bytes.fromhex("40 F9 01 24 00 00"))
        run("convert", self.path("finger.iso"), self.path("finger.ansi"), "--finger", "2")
        ansi = self.read("finger.ansi")
        self.assertEqual(len(ansi), 32 + 6 * len(MINUTIAE))
        self.assertEqual(ansi[26], 2)
        report = run_json("convert", self.path("finger.ansi"), self.path("back.tpl"))
        self.assertEqual(report["read"]["format"], "ANSI INCITS 378-2004")
        self.assertEqual(report["count"], len(MINUTIAE))
        back = self.read("back.tpl")
        self.assertEqual(len(back), 256)
        self.assertEqual(back[:5], template_bytes(MINUTIAE)[:5])

    def test_detected_endings_and_packets(self):
        run("convert", self.template, self.path("kept.iso"), "--detected-endings")
        self.assertEqual(self.read("kept.iso")[34:40], bytes.fromhex("40 FC 01 24 00 00"))
        other = self.path("other.tpl")
        with open(other, "wb") as file:
            file.write(template_bytes(MINUTIAE[:2]))
        run("convert", self.template, self.path("pair.pkt"), "--second", other)
        run("convert", self.path("pair.pkt"), self.path("second.tpl"), "--frame", "2")
        self.assertEqual(self.read("second.tpl")[:169], template_bytes(MINUTIAE[:2])[:169])
        run("convert", self.path("pair.pkt"), self.path("odd.dat"), "--to", "ansi")
        self.assertEqual(len(self.read("odd.dat")), 32 + 6 * len(MINUTIAE))

    def test_errors_are_one_line(self):
        cases = [
            ("unknown extension", ["convert", self.template, self.path("finger.xyz")]),
            ("scale other than 100", ["convert", self.template, self.path("s.iso"), "--scale", "80"]),
            ("view not in the record", ["convert", self.path("finger.iso"), self.path("v.tpl"),
                                        "--view", "2"]),
        ]
        run("convert", self.template, self.path("finger.iso"))
        cut = self.path("cut.iso")
        with open(cut, "wb") as file:
            file.write(self.read("finger.iso")[:-3])
        cases.append(("truncated record", ["convert", cut, self.path("cut.tpl")]))
        for what, arguments in cases:
            with self.subTest(what=what):
                result = run(*arguments, check=False)
                self.assertNotEqual(result.returncode, 0)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("oru: "), lines[0])
        self.assertIn("truncated", run("convert", cut, self.path("c.tpl"), check=False).stderr)
        self.assertFalse(os.path.exists(self.path("s.iso")))

    def test_extract_straight_to_a_record(self):
        image = self.path("finger.png")
        run("capture", "--sim", image)
        for record_format, header in (("iso", 30), ("ansi", 32)):
            with self.subTest(record_format=record_format):
                output = self.path(f"finger.{record_format}")
                extracted = run_json("extract", image, "--format", record_format, "-o", output)
                self.assertEqual(len(self.read(output)), header + 6 * extracted["count"])
                report = run_json("convert", output, self.path(f"{record_format}.tpl"))
                self.assertEqual(report["count"], extracted["count"])
        refused = run("extract", image, "--format", "iso", "--scale", "50", "-o",
                          self.path("scaled.iso"), check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("scale", refused.stderr)


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
