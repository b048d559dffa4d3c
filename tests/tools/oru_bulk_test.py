"""The oru tool on work done in bulk: progress bars on a terminal, folders extracted on all CPUs,
score matrices of two sets of templates, and the simulated scanner serving new impressions."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

import tool_test_support as support
from tool_test_support import run

BAR = "100%"


def run_on_terminal(*arguments):
    """The exit status and what oru wrote to stderr when stderr is a terminal (stdout a pipe)."""
    controller, terminal = os.openpty()
    process = subprocess.Popen([support.ORU, *arguments], stdout=subprocess.DEVNULL,
                               stderr=terminal, stdin=subprocess.DEVNULL)
    os.close(terminal)
    chunks = []

    def drain():
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other end closed
                return
            if not chunk:
                return
            chunks.append(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    status = process.wait(timeout=300)
    reader.join(timeout=60)
    os.close(controller)
    return status, b"".join(chunks).decode(errors="replace")


def score(reference, candidate):
    return json.loads(run("match", reference, candidate, "--json").stdout)["score"]


class BulkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = tempfile.mkdtemp()
        cls.images = os.path.join(cls.path, "images")
        run("synth", cls.images, "--fingers", "3", "--impressions", "2")
        cls.image_names = sorted(os.listdir(cls.images))
        cls.templates = os.path.join(cls.path, "templates")
        run("extract", cls.images, "-o", cls.templates)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.path)

    def fresh(self, name):
        folder = os.path.join(self.path, name)
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def test_progress_bars_on_a_terminal_only_and_not_with_quiet(self):
        store = "sqlite:" + os.path.join(self.path, "progress.sqlite")
        one = os.path.join(self.images, self.image_names[0])
        commands = {
            "synth": lambda: ["synth", self.fresh("synth"), "--fingers", "2", "--impressions", "2"],
            "extract": lambda: ["extract", self.images, "-o", self.fresh("extract")],
            "identify": lambda: ["identify", one, self.images],
            "evaluate": lambda: ["evaluate", self.images],
            "scores": lambda: ["scores", self.templates, self.templates],
            "enrol": lambda: ["enrol", "--db", store, "--folder", self.images, "--min-quality",
                              "0"],
        }
        for name, arguments in commands.items():
            with self.subTest(command=name):
                if name == "enrol" and os.path.exists(store[len("sqlite:"):]):
                    os.remove(store[len("sqlite:"):])
                status, shown = run_on_terminal(*arguments())
                self.assertEqual(status, 0, shown)
                self.assertIn(BAR, shown)
                self.assertIn("[" + "#" * 30 + "]", shown)
                if name == "enrol":
                    os.remove(store[len("sqlite:"):])
                status, shown = run_on_terminal(*arguments(), "--quiet")
                self.assertEqual(status, 0, shown)
                self.assertNotIn(BAR, shown)
                if name == "enrol":
                    os.remove(store[len("sqlite:"):])
                piped = run(*arguments())
                self.assertNotIn(BAR, piped.stderr)

    def test_folder_extraction_writes_the_templates_of_single_extractions(self):
        cases = [([], ""), (["--threads", "1"], ""), (["--scale", "50"], "50")]
        for options, scale in cases:
            with self.subTest(options=options):
                output = self.fresh("folder")
                result = json.loads(run("extract", self.images, "-o", output, "--json",
                                        *options).stdout)
                self.assertEqual(len(result["templates"]), len(self.image_names))
                for name in self.image_names:
                    single = os.path.join(self.path, "single.tpl")
                    run("extract", os.path.join(self.images, name), "-o", single, "--force",
                        *(["--scale", scale] if scale else []))
                    stem = os.path.splitext(name)[0]
                    with open(single, "rb") as file, \
                            open(os.path.join(output, stem + ".tpl"), "rb") as folder_file:
                        self.assertEqual(folder_file.read(), file.read(), name)

    def test_folder_extraction_is_all_or_nothing(self):
        def existing_output(images, output):
            os.makedirs(output)
            with open(os.path.join(output, "002_1.tpl"), "wb") as file:
                file.write(b"keep")

        def unreadable_image(images, output):
            with open(os.path.join(images, "999_1.png"), "wb") as file:
                file.write(b"not a picture")

        def two_images_one_name(images, output):
            shutil.copy(os.path.join(images, "001_1.png"), os.path.join(images, "001_1.bmp"))

        cases = [(existing_output, "exists"), (unreadable_image, "999_1.png"),
                 (two_images_one_name, "would both write")]
        for spoil, message in cases:
            with self.subTest(case=spoil.__name__):
                images = self.fresh("spoilt")
                shutil.copytree(self.images, images)
                output = self.fresh("spoilt-out")
                spoil(images, output)
                before = sorted(os.listdir(output)) if os.path.isdir(output) else []
                result = run("extract", images, "-o", output, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                after = sorted(os.listdir(output)) if os.path.isdir(output) else []
                self.assertEqual(after, before)

    def test_folder_extraction_refuses_single_image_options(self):
        for option in (["--marked", "m.bmp"], ["--stages", "stages"], ["--format", "iso"],
                       ["--overlay"], []):
            with self.subTest(option=option):
                output = [] if not option else ["-o", self.fresh("refused")]
                result = run("extract", self.images, *output, *option, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)

    def test_image_folders_searched_as_their_extracted_templates(self):
        probe = os.path.join(self.templates, "002_2.tpl")
        expected = [entry["score"] for entry in json.loads(
            run("identify", probe, self.templates, "--json").stdout)["entries"]]
        self.assertGreater(max(expected), 100)
        for threads in (["--threads", "1"], ["--threads", "2"], []):
            with self.subTest(threads=threads):
                search = json.loads(run("identify", probe, self.images, "--json",
                                        *threads).stdout)
                self.assertEqual([entry["score"] for entry in search["entries"]], expected)
                self.assertEqual([entry["name"] for entry in search["entries"]],
                                 self.image_names)
        images = self.fresh("broken-gallery")
        shutil.copytree(self.images, images)
        for name in ("003_9.png", "004_9.png"):
            with open(os.path.join(images, name), "wb") as file:
                file.write(b"not a picture")
        for command in (["identify", probe, images], ["scores", probe, images]):
            with self.subTest(command=command[0]):
                result = run(*command, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("003_9.png", result.stderr, "the first bad file in name order")
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)

    def test_score_matrix_cells_are_the_scores_of_match(self):
        templates = [os.path.join(self.templates, name) for name in sorted(
            os.listdir(self.templates))]
        gallery = os.path.join(self.path, "gallery.tpl")
        with open(gallery, "wb") as out:
            for path in templates[2:]:
                with open(path, "rb") as file:
                    out.write(file.read())
        tsv = run("scores", self.templates, gallery).stdout.splitlines()
        columns = tsv[0].split("\t")
        self.assertEqual(columns[0], "")
        self.assertEqual(columns[1:], [f"gallery.tpl#{i}" for i in range(len(templates) - 2)])
        rows = [line.split("\t") for line in tsv[1:]]
        self.assertEqual([row[0] for row in rows], [os.path.basename(t) for t in templates])
        matrix = json.loads(run("scores", self.templates, gallery, "--json", "--threads",
                                "1").stdout)
        self.assertEqual(matrix["rows"], [row[0] for row in rows])
        self.assertEqual(matrix["columns"], columns[1:])
        self.assertEqual(matrix["scores"], [[int(cell) for cell in row[1:]] for row in rows])
        # Each row is the probe's search of the gallery, every entry's score as identify lists it.
        for i, template in enumerate(templates):
            with self.subTest(row=i):
                search = json.loads(run("identify", template, gallery, "--json").stdout)
                self.assertEqual(matrix["scores"][i],
                                 [entry["score"] for entry in search["entries"]])
        genuine = matrix["scores"][2][0]
        impostor = matrix["scores"][0][0]
        self.assertGreater(genuine, 100)
        self.assertLess(impostor, 50)

    def test_scores_of_one_image_against_a_folder_of_images(self):
        one = os.path.join(self.images, self.image_names[3])
        matrix = json.loads(run("scores", one, self.images, "--json").stdout)
        self.assertEqual(matrix["rows"], [self.image_names[3]])
        self.assertEqual(matrix["columns"], self.image_names)
        search = json.loads(run("identify", one, self.images, "--json").stdout)
        self.assertEqual(matrix["scores"][0], [entry["score"] for entry in search["entries"]])

    def test_scores_refuse_bad_sets_naming_the_entry(self):
        bad_count = os.path.join(self.path, "bad-count.tpl")
        with open(bad_count, "wb") as file:
            file.write(bytes(256) + bytes([200]) + bytes(255))
        ragged = os.path.join(self.path, "ragged.tpl")
        with open(ragged, "wb") as file:
            file.write(bytes(300))
        empty = self.fresh("empty")
        os.makedirs(empty)
        for path, message in ((bad_count, "bad-count.tpl#1"), (ragged, "300"),
                              (empty, "no templates")):
            with self.subTest(path=os.path.basename(path)):
                result = run("scores", self.templates, path, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_simulated_captures_of_chosen_fingers_and_impressions(self):
        def capture(name, *options):
            path = os.path.join(self.path, name + ".png")
            report = json.loads(run("capture", "--sim", path, "--force", "--json",
                                    *options).stdout)
            return path, report

        first, report = capture("f3i1", "--finger", "3", "--impression", "1")
        self.assertEqual(report["simulated"], {"finger": 3, "impression": 1})
        again, _ = capture("f3i1-again", "--finger", "3", "--impression", "1")
        second, _ = capture("f3i2", "--finger", "3", "--impression", "2")
        other, _ = capture("f4i1", "--finger", "4", "--impression", "1")
        with open(first, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertGreater(score(first, second), 100, "a genuine pair")
        self.assertLess(score(first, other), 50, "an impostor pair")
        said = run("capture", "--sim", again, "--force", "--finger", "3", "--impression", "1")
        self.assertIn("simulated finger 3, impression 1 (--finger 3 --impression 1", said.stdout)
        with open(first, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # The same finger as `oru synth` writes it under the same numbers.
        self.assertGreater(score(second, os.path.join(self.images, "003_2.png")), 300)

    def test_simulated_captures_are_new_impressions_by_default(self):
        reports = [json.loads(run("capture", "--sim", os.path.join(self.path, f"new{i}.png"),
                                  "--force", "--json").stdout)["simulated"] for i in range(4)]
        self.assertEqual({report["finger"] for report in reports}, {1})
        self.assertGreater(len({report["impression"] for report in reports}), 1)

    def test_finger_and_impression_need_the_synthetic_scanner(self):
        image = os.path.join(self.images, self.image_names[0])
        output = os.path.join(self.path, "refused.png")
        for options in (["--finger", "2"], ["--sim", "--sim-frames", image, "--impression", "2"],
                        ["--sim", "--finger", "0"], ["--sim", "--impression", "101"]):
            with self.subTest(options=options):
                result = run("capture", output, *options, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
