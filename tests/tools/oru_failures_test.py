"""The oru tool where a command cannot do what was asked: it says so in one plain line, exits with
the status `oru --help` lists and leaves no output behind; and where an argument is wrong, the
line names the range that is right."""
import json
import os
import subprocess
import tempfile
import time
import unittest

import tool_test_support as support
from tool_test_support import run

FAILURE, USAGE, NO_MINUTIAE = 1, 2, 3


def template(*minutiae):
    """A 256-byte template of (row, column, direction, kind) minutiae."""
    data = bytearray(256)
    data[0] = len(minutiae)
    for slot, (row, column, direction, kind) in enumerate(minutiae):
        value = (row << 23) | (column << 14) | (direction << 5) | kind
        data[1 + 4 * slot:5 + 4 * slot] = value.to_bytes(4, "big")
    return bytes(data)


FIVE = template((100, 100, 90, 1), (140, 60, 180, 2), (60, 170, 30, 1), (200, 120, 300, 2),
                (170, 200, 120, 1))


class Failures(support.FolderPerTest):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = tempfile.TemporaryDirectory()
        cls.fixture = staticmethod(lambda name: os.path.join(cls.fixtures.name, name))
        cls.set = cls.fixture("set")
        run("synth", cls.set, "--fingers", "2", "--impressions", "2")
        cls.finger = os.path.join(cls.set, "001_1.png")
        cls.finger_template = cls.fixture("finger.tpl")
        run("extract", cls.finger, "-o", cls.finger_template)
        cls.packet = cls.fixture("pair.pkt")
        run("pack", cls.finger, os.path.join(cls.set, "001_2.png"), "-o", cls.packet)
        cls.blank = cls.fixture("blank.pgm")
        with open(cls.blank, "wb") as file:
            file.write(b"P5\n256 296\n255\n" + b"\xff" * (256 * 296))
        cls.five = cls.fixture("five.tpl")
        with open(cls.five, "wb") as file:
            file.write(FIVE)

    @classmethod
    def tearDownClass(cls):
        cls.fixtures.cleanup()

    def assert_one_line(self, result, status, *parts):
        self.assertEqual(result.returncode, status, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("oru: "), lines[0])
        for part in parts:
            self.assertIn(part, lines[0])

    def test_a_failed_command_writes_none_of_its_outputs(self):
        """Each output is checked before any work, and every file of a command is written or
        none is: the working folder holds exactly what it held before, and no success is
        reported."""
        cases = [
            (["extract", self.finger, "-o", "t.tpl", "--marked", "nodir/m.bmp"], "nodir/m.bmp"),
            (["extract", self.finger, "-o", "nodir/t.tpl", "--marked", "m.bmp"], "nodir/t.tpl"),
            (["extract", self.finger, "-o", "nodir/t.tpl", "--marked", "m.png", "--overlay"],
             "nodir/t.tpl"),
            (["extract", self.finger, "--format", "iso", "-o", "t.iso", "--marked", "nodir/m.pgm"],
             "nodir/m.pgm"),
            (["extract", self.finger, "-o", "t.tpl", "--marked", "m.jpeg2"], "m.jpeg2"),
            (["extract", self.finger, "-o", "t.tpl", "--marked", "t.tpl/m.bmp"], "t.tpl/m.bmp"),
            (["unpack", self.packet, "a.tpl", "nodir/b.tpl"], "nodir/b.tpl"),
            (["pack", self.finger, self.finger, "-o", "nodir/p.pkt"], "nodir/p.pkt"),
            (["capture", "--sim", "nodir/c.png"], "nodir/c.png"),
            (["evaluate", self.set, "--svg", "nodir/x.svg"], "nodir/x.svg"),
            (["convert", self.finger_template, "nodir/r.iso"], "nodir/r.iso"),
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments, check=False, cwd=self.folder.name)
                self.assert_one_line(result, FAILURE, named)
                self.assertEqual(result.stdout, "")
                self.assertEqual(os.listdir(self.folder.name), [])

    def test_a_report_that_cannot_be_written_fails(self):
        for arguments in (["extract", self.finger, "--json"], ["match", self.five, self.five],
                          ["evaluate", self.set]):
            with self.subTest(arguments=arguments), open("/dev/full", "w") as full:
                result = subprocess.run([support.ORU, *arguments], stdout=full,
                                        stderr=subprocess.PIPE, text=True, timeout=300)
                self.assert_one_line(result, FAILURE, "writing the standard output failed")

    def test_scales_that_leave_the_template_are_refused(self):
        for scale in ("0", "-5", "112", "1000", "32767", "abc"):
            with self.subTest(scale=scale):
                result = run("extract", self.finger, "--scale", scale, check=False)
                self.assert_one_line(result, USAGE, "--scale",
                                     f"must be a whole number from 1 to 111, not {scale}")
        unscaled = json.loads(run("extract", self.finger, "--json").stdout)["minutiae"]
        for scale in (1, 50, 111):
            with self.subTest(scale=scale):
                scaled = json.loads(
                    run("extract", self.finger, "--scale", str(scale), "--json").stdout)
                self.assertEqual(
                    [(m["row"], m["column"]) for m in scaled["minutiae"]],
                    [(m["row"] * scale // 100, m["column"] * scale // 100) for m in unscaled])

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def test_gallery_files_and_folders_are_checked_alike(self):
        """An invalid entry stops the search, named; --skip-invalid reports and leaves it out,
        and the entries kept keep their names."""
        bad = b"\xc8" + bytes(255)
        files = {
            "one bad entry": (self.write("bad.bin", bad), "bad.bin#0: not a template (count 200",
                              None),
            "a bad entry between good ones": (
                self.write("mixed.bin", FIVE + b"\x2b" + bytes(255) + FIVE),
                "mixed.bin#1: not a template (count 43", ["mixed.bin#0", "mixed.bin#2"]),
            "an incomplete last template": (
                self.write("tail.bin", FIVE + FIVE + bytes(100)), "612 bytes",
                ["tail.bin#0", "tail.bin#1"]),
        }
        os.mkdir(self.path("folder"))
        with open(os.path.join(self.path("folder"), "a.tpl"), "wb") as file:
            file.write(FIVE)
        with open(os.path.join(self.path("folder"), "b.tpl"), "wb") as file:
            file.write(bad)
        files["a folder with a bad file"] = (self.path("folder"), "b.tpl: not a template",
                                             ["a.tpl"])
        for case, (gallery, problem, kept) in files.items():
            with self.subTest(case=case):
                self.assert_one_line(run("identify", self.five, gallery, check=False), FAILURE,
                                     problem)
                skipping = run("identify", self.five, gallery, "--skip-invalid", "--json",
                               check=False)
                self.assertIn(problem, skipping.stderr)
                if kept is None:
                    self.assertEqual(skipping.returncode, FAILURE)
                    self.assertIn("no templates", skipping.stderr)
                    continue
                self.assertEqual(skipping.returncode, 0, skipping.stderr)
                report = json.loads(skipping.stdout)
                self.assertEqual([entry["name"] for entry in report["entries"]], kept)
                self.assertEqual(report["name"], kept[0])

    def test_evaluate_needs_genuine_and_impostor_pairs(self):
        cases = {
            "one image": (["001_1"], "no genuine or impostor pairs"),
            "one finger": (["001_1", "001_2"], "no impostor pairs"),
            "one impression each": (["001_1", "002_1"], "no genuine pairs"),
        }
        for case, (names, problem) in cases.items():
            with self.subTest(case=case):
                folder = tempfile.mkdtemp(dir=self.folder.name)
                for name in names:
                    os.link(os.path.join(self.set, name + ".png"),
                            os.path.join(folder, name + ".png"))
                svg = os.path.join(folder, "det.svg")
                for json_flag in ([], ["--json"]):
                    result = run("evaluate", folder, "--svg", svg, *json_flag, check=False)
                    self.assert_one_line(result, FAILURE, problem)
                    self.assertEqual(result.stdout, "")
                    self.assertFalse(os.path.exists(svg))

    def test_images_without_minutiae(self):
        """Extraction warns and still writes the (empty) template; matching refuses it with its
        own status."""
        empty = self.path("blank.tpl")
        result = run("extract", self.blank, "-o", empty)
        self.assertIn("no minutiae found", result.stderr)
        with open(empty, "rb") as file:
            self.assertEqual(file.read(1), b"\x00")
        for arguments, named in [
                (["match", empty, self.finger_template], empty),
                (["match", self.finger_template, self.blank], self.blank),
                (["identify", self.blank, self.set], self.blank),
                (["identify", empty, self.finger_template, "--json"], empty)]:
            with self.subTest(arguments=arguments):
                self.assert_one_line(run(*arguments, check=False), NO_MINUTIAE, named,
                                     "no minutiae")
        help_text = run("--help").stdout
        for status in (FAILURE, USAGE, NO_MINUTIAE):
            self.assertRegex(help_text, rf"\n  {status}  \w")

    def test_argument_mistakes_take_one_plain_line(self):
        record = self.fixture("finger.iso")
        if not os.path.exists(record):
            run("extract", self.finger, "-o", record, "--format", "iso")
        cases = [
            (["foo"], USAGE, "oru: unknown command foo (oru --help lists the commands)"),
            ([], USAGE, "oru: a command is required (oru --help lists the commands)"),
            (["capture", "--sim", self.path("c.png"), "--polls", "0"], USAGE,
             "oru: --polls: must be a whole number 1 or more, not 0"),
            (["evaluate", self.set, "--max-impostors", "0"], USAGE,
             "oru: --max-impostors: must be a whole number 1 or more, not 0"),
            (["match", self.five, self.five, "--rotation", "abc"], USAGE,
             "oru: --rotation: must be a whole number from 0 to 180, not abc"),
            (["match", self.five, self.five, "--level", "10"], USAGE,
             "oru: --level: must be a whole number from 0 to 9, not 10"),
            (["identify", self.five, self.five, "--threads", "-3"], USAGE,
             "oru: --threads: must be a whole number 0 or more, not -3"),
            (["evaluate", self.set, "--threads=-1"], USAGE,
             "oru: --threads: must be a whole number 0 or more, not -1"),
            (["synth", self.five], FAILURE, f"oru: {self.five}: exists and is not a folder"),
            (["convert", record, self.path("out.tpl"), "--view", "2"], FAILURE,
             "view 2 requested, the record has 1 view"),
            (["extract"], USAGE, "oru: image is required"),
        ]
        for arguments, status, line in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments, check=False)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(line, result.stderr)
        version = run("--version")
        self.assertRegex(version.stdout, r"^oru \d+\.\d+\.\d+\n$")

    def test_help_shows_ranges_not_type_names(self):
        commands = []
        listing = run("--help").stdout
        section = listing[listing.index("Subcommands:"):].splitlines()[1:]
        for line in section:
            if not line.strip():
                break
            if not line.startswith("   "):
                commands.append(line.split()[0])
        self.assertIn("extract", commands)
        for command in commands:
            with self.subTest(command=command):
                text = run(command, "--help").stdout
                for noise in ("POSITIVE", "INT:", "FLOAT:", " in ["):
                    self.assertNotIn(noise, text)
        self.assertIn("--level 0..9=5", run("match", "--help").stdout)
        self.assertIn("--threads N>=0=0", run("identify", "--help").stdout)

    def test_the_default_thread_count_follows_the_affinity_mask(self):
        """With one CPU allowed, synth runs one worker beside its main thread: the most threads
        the process shows while it works is two."""
        if not hasattr(os, "sched_setaffinity"):
            self.fail("the affinity mask cannot be set on this system")
        cpu = sorted(os.sched_getaffinity(0))[0]
        process = subprocess.Popen(
            [support.ORU, "synth", self.path("synth"), "--fingers", "20", "--impressions", "8"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
        most = 0
        while process.poll() is None:
            try:
                most = max(most, len(os.listdir(f"/proc/{process.pid}/task")))
            except FileNotFoundError:
                break
            time.sleep(0.005)
        self.assertEqual(process.wait(timeout=300), 0, process.stderr.read())
        process.stderr.close()
        self.assertEqual(len(os.listdir(self.path("synth"))), 160)
        self.assertEqual(most, 2)


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
