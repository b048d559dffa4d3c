"""The oru tool against hostile files: oversized, endless or malformed inputs fail with one line
and bounded memory; outputs never follow links, never clobber without --force and never name the
same file twice."""
import json
import os
import struct
import subprocess
import tempfile
import threading
import unittest
import zlib

import tool_test_support as support
from tool_test_support import run

# Well above the tool's own footprint (also under the sanitizers), far below what reading any of
# the hostile inputs whole would cost.
MEMORY_MARGIN_KB = 48 * 1024
TWO_GB = 2 << 30


def run_measured(*arguments):
    """The exit status, stderr and peak resident memory (kB) of one oru run."""
    with tempfile.TemporaryFile() as errors:
        # Under AddressSanitizer freed blocks wait in a quarantine that would count as in use.
        environment = dict(os.environ)
        environment["ASAN_OPTIONS"] = ":".join(
            filter(None, [environment.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        process = subprocess.Popen([support.ORU, *arguments], stdout=subprocess.DEVNULL,
                                   stderr=errors, stdin=subprocess.DEVNULL, env=environment)
        # A run that would read an endless input is stopped rather than left to hang the suite.
        timer = threading.Timer(120, process.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        return process.returncode, errors.read().decode(), usage.ru_maxrss


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, rows=b"", bit_depth=8):
    """A gray PNG whose header says `width` x `height`, with `rows` as its compressed data."""
    header = struct.pack(">IIBBBBB", width, height, bit_depth, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def bitmap(width, height, pixels=b""):
    """An 8-bit gray bitmap header with its palette; `height` as stored (negative: top-down)."""
    offset = 54 + 1024
    stride = (width + 3) // 4 * 4
    size = (offset + stride * abs(height)) & 0xFFFFFFFF
    header = (b"BM" + struct.pack("<IHHI", size, 0, 0, offset) +
              struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, 0, 2835, 2835, 256, 0))
    palette = b"".join(bytes((value, value, value, 0)) for value in range(256))
    return header + palette + pixels


class HostileFiles(support.FolderPerTest):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = tempfile.TemporaryDirectory()
        run("synth", cls.fixtures.name, "--fingers", "1", "--impressions", "1")
        cls.finger = os.path.join(cls.fixtures.name, "001_1.png")
        cls.template = os.path.join(cls.fixtures.name, "finger.tpl")
        run("extract", cls.finger, "-o", cls.template)
        cls.packet = os.path.join(cls.fixtures.name, "pair.pkt")
        run("pack", cls.template, cls.template, "-o", cls.packet)
        bad = os.path.join(cls.fixtures.name, "bad.tpl")
        with open(bad, "wb") as file:
            file.write(b"\xff" * 256)
        status, _, cls.baseline_kb = run_measured("match", bad, bad)
        assert status != 0

    @classmethod
    def tearDownClass(cls):
        cls.fixtures.cleanup()

    def tearDown(self):
        leftovers = [name for name in os.listdir(self.folder.name) if name.startswith(".oru-")]
        self.assertEqual(leftovers, [], "temporary output folders left behind")
        super().tearDown()

    def write(self, name, data, size=None):
        path = self.path(name)
        with open(path, "wb") as file:
            file.write(data)
        if size is not None:
            os.truncate(path, size)  # sparse: costs no disk
        return path

    def assert_refused(self, arguments, reason, path):
        status, errors, peak_kb = run_measured(*arguments)
        self.assertNotEqual(status, 0, errors)
        lines = errors.strip().splitlines()
        self.assertEqual(len(lines), 1, errors)
        self.assertIn(path, lines[0])
        self.assertIn(reason, lines[0])
        self.assertLess(peak_kb, self.baseline_kb + MEMORY_MARGIN_KB, errors)

    def test_hostile_inputs_fail_with_one_line_in_bounded_memory(self):
        cases = [
            # (what, file name, contents, sparse size, command before the file, reason)
            ("a PNG header of 65535 x 65535", "wide.png", png(65535, 65535), None, "extract",
             "larger than the tool reads"),
            ("a PNG promising 64 Mi pixels in a few bytes", "bomb.png", png(16384, 4096), None,
             "extract", "cannot fit"),
            ("a 2 GB template file", "big.tpl", b"", TWO_GB, "match", "at most 256"),
            ("a 2 GB packet", "big.pkt", b"", TWO_GB, "unpack", "at most 702"),
            ("a 2 GB bitmap of an implausible size", "big.bmp", bitmap(20000, 296), TWO_GB,
             "extract", "implausible bitmap size"),
            ("a PGM whose width never ends", "endless.pgm", b"P5\n", TWO_GB, "extract",
             "longer than 16 characters"),
            ("a PGM whose header never ends", "comment.pgm", b"P5\n#", TWO_GB, "extract",
             "header ends before its width"),
            ("a PGM width that is not a number", "word.pgm", b"P5\nwide 296\n255\n", None,
             "extract", "width is not a number"),
            ("a PGM width beyond any integer", "huge.pgm", b"P5\n99999999999 296\n255\n", None,
             "extract", "width is not a number"),
            ("a bitmap of height -2^31", "tall.bmp", bitmap(256, -(1 << 31)), None, "extract",
             "implausible bitmap size"),
        ]
        for what, name, contents, size, command, reason in cases:
            with self.subTest(what):
                path = self.write(name, contents, size)
                arguments = {"extract": [command, path],
                             "match": [command, path, self.template],
                             "unpack": [command, path, self.path("a.tpl"), self.path("b.tpl")]}
                self.assert_refused(arguments[command], reason, path)
                os.remove(path)

    def test_non_regular_files_are_refused_without_reading_them(self):
        os.symlink("/dev/zero", self.path("zero.tpl"))
        os.symlink("/dev/zero", self.path("zero.bmp"))
        os.symlink("/dev/zero", self.path("gallery.bin"))
        os.mkfifo(self.path("pipe.png"))
        os.mkfifo(self.path("pipe.pkt"))
        cases = [
            ("a link to a device as a template", ["match", self.path("zero.tpl"), self.template],
             self.path("zero.tpl")),
            ("a link to a device as a bitmap", ["extract", self.path("zero.bmp")],
             self.path("zero.bmp")),
            ("a link to a device as a gallery", ["identify", self.template,
                                                  self.path("gallery.bin")],
             self.path("gallery.bin")),
            ("a pipe as an image", ["extract", self.path("pipe.png")], self.path("pipe.png")),
            ("a pipe as a packet", ["convert", self.path("pipe.pkt"), self.path("out.tpl")],
             self.path("pipe.pkt")),
        ]
        for what, arguments, path in cases:
            with self.subTest(what):
                self.assert_refused(arguments, "not a regular file", path)

    def test_a_large_bitmap_is_read_only_as_far_as_its_header_says(self):
        frame = bytes((row * 7 + column) & 0xFF for row in range(296) for column in range(256))
        path = self.write("padded.bmp", bitmap(256, 296, frame), TWO_GB)
        status, errors, peak_kb = run_measured("extract", path, "-o", self.path("padded.tpl"))
        self.assertEqual(status, 0, errors)
        self.assertLess(peak_kb, self.baseline_kb + MEMORY_MARGIN_KB)

    def test_outputs_never_follow_links(self):
        victim = self.write("victim", b"kept")
        cases = [
            # (what, link target, --force, the command's outputs)
            ("a dangling link", self.path("new"), False),
            ("a link to an existing file", victim, False),
            ("a link to an existing file, replaced with --force", victim, True),
        ]
        commands = [
            ("extract", lambda out: ["extract", self.finger, "-o", out]),
            ("extract --marked", lambda out: ["extract", self.finger, "--marked", out + ".bmp"]),
            ("unpack", lambda out: ["unpack", self.packet, out, self.path("other.tpl")]),
            ("convert", lambda out: ["convert", self.template, out + ".iso"]),
            ("capture", lambda out: ["capture", "--sim", out + ".png"]),
        ]
        for what, target, force in cases:
            for command, arguments in commands:
                with self.subTest(f"{command}: {what}"):
                    out = self.path("out.tpl")
                    link = {"extract --marked": out + ".bmp", "convert": out + ".iso",
                            "capture": out + ".png"}.get(command, out)
                    os.symlink(target, link)
                    try:
                        result = run(*arguments(out), *(["--force"] if force else []),
                                     check=False)
                        if force:
                            self.assertEqual(result.returncode, 0, result.stderr)
                            self.assertFalse(os.path.islink(link))
                            self.assertGreater(os.path.getsize(link), 0)
                        else:
                            self.assertNotEqual(result.returncode, 0)
                            self.assertIn("exists (use --force", result.stderr)
                            self.assertTrue(os.path.islink(link))
                        self.assertFalse(os.path.exists(self.path("new")))
                        with open(victim, "rb") as file:
                            self.assertEqual(file.read(), b"kept")
                    finally:
                        for name in (link, self.path("other.tpl"), self.path("new")):
                            if os.path.lexists(name):
                                os.remove(name)
                        with open(victim, "wb") as file:
                            file.write(b"kept")

    def test_replacing_with_force_keeps_the_file_whole(self):
        out = self.write("finger.tpl", b"old contents")
        run("extract", self.finger, "-o", out, "--force")
        with open(out, "rb") as file, open(self.template, "rb") as expected:
            self.assertEqual(file.read(), expected.read())
        # A write that cannot happen leaves nothing behind, not even its temporary folder.
        result = run("extract", self.finger, "-o", self.path("missing/finger.tpl"), check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)

    def test_unpack_writes_both_templates_or_neither(self):
        first = self.path("first.tpl")
        result = run("unpack", self.packet, first, self.path("missing/second.tpl"), check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("missing/second.tpl", result.stderr)
        self.assertFalse(os.path.exists(first))
        run("unpack", self.packet, first, self.path("second.tpl"))
        # A packet carries a template's first 169 bytes.
        for name in ("first.tpl", "second.tpl"):
            with open(self.path(name), "rb") as file, open(self.template, "rb") as expected:
                self.assertEqual(file.read()[:169], expected.read()[:169])

    def test_one_file_named_for_two_outputs_is_refused_before_any_work(self):
        os.mkdir(self.path("sub"))
        same = self.path("s.bmp")
        cases = [
            ("extract: --marked and -o", ["extract", self.finger, "--marked", same, "-o", same]),
            ("extract: spelt differently",
             ["extract", self.finger, "--marked", same, "-o",
              os.path.join(self.folder.name, "sub", "..", "s.bmp")]),
            ("unpack: both templates", ["unpack", self.packet, same, same]),
            ("unpack: with --force over an existing file", ["unpack", self.packet, same,
                                                            "./" + os.path.relpath(same),
                                                            "--force"]),
        ]
        for what, arguments in cases:
            with self.subTest(what):
                existed = os.path.exists(same)
                result = run(*arguments, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("named for two outputs", result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertEqual(os.path.exists(same), existed)
            if not os.path.exists(same):
                self.write("s.bmp", b"existing")

    def test_identify_json_is_written_without_building_it_in_memory(self):
        # Mostly empty entries score quickly; only the report's size matters here.
        with open(self.template, "rb") as file:
            probe = file.read()
        count = 40000
        gallery = self.write("gallery.bin", (probe + bytes(256) * 9) * (count // 10))
        status, errors, plain_kb = run_measured("identify", self.template, gallery, "--top", "5")
        self.assertEqual(status, 0, errors)
        status, errors, json_kb = run_measured("identify", self.template, gallery, "--json",
                                               "--top", "5")
        self.assertEqual(status, 0, errors)
        # The whole report as a document costs several hundred bytes an entry.
        self.assertLess(json_kb - plain_kb, 12 * 1024)
        report = json.loads(run("identify", self.template, gallery, "--json", "--top", "3").stdout)
        self.assertEqual(len(report["entries"]), count)
        self.assertEqual(report["found"], 0)
        self.assertEqual([entry["index"] for entry in report["top"]], [0, 10, 20])
        self.assertEqual(report["entries"][10]["name"], "gallery.bin#10")


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
