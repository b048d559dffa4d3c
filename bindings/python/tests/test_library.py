import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import oruscanner
from oruscanner import _library

from .concurrency import run_on_threads
from .test_matching import FINGERS

PACKAGE_ROOT = Path(__file__).resolve().parents[1]


def import_with_library(path, package_root=PACKAGE_ROOT):
    environment = dict(os.environ, PYTHONPATH=str(package_root), PYTHONDONTWRITEBYTECODE="1")
    environment.pop("ORU_LIBRARY", None)
    if path is not None:
        environment["ORU_LIBRARY"] = path
    code = ("import oruscanner; print(oruscanner.level_threshold(5), "
            "oruscanner._library.library()._name)")
    return subprocess.run([sys.executable, "-c", code], env=environment, cwd=package_root,
                          capture_output=True, text=True, timeout=60)


class Loading(unittest.TestCase):
    def test_a_missing_library_is_named_in_a_clear_error(self):
        result = import_with_library("/nonexistent/libOruScanner.so")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("LibraryNotFound", result.stderr)
        self.assertIn("ORU_LIBRARY", result.stderr)
        self.assertIn("/nonexistent/libOruScanner.so", result.stderr)

    def test_the_configured_library_is_used(self):
        configured = os.environ.get(oruscanner.LIBRARY_VARIABLE)
        if not configured:
            self.skipTest("the library was found without ORU_LIBRARY")
        result = import_with_library(configured)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, f"50 {configured}"),
                         result.stderr)

    def test_a_library_beside_the_package_is_found(self):
        configured = os.environ.get(oruscanner.LIBRARY_VARIABLE)
        if not configured:
            self.skipTest("the library was found without ORU_LIBRARY")
        with tempfile.TemporaryDirectory() as folder:
            package = Path(folder) / "oruscanner"
            shutil.copytree(PACKAGE_ROOT / "oruscanner", package,
                            ignore=shutil.ignore_patterns("__pycache__", "*.so"))
            shutil.copy(configured, package / "libOruScanner.so")
            result = import_with_library(None, package_root=folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("50 "), result.stdout)
        self.assertTrue(result.stdout.strip().endswith("oruscanner/libOruScanner.so"),
                        result.stdout)


class Threads(unittest.TestCase):
    def test_calls_from_several_threads_are_serialised(self):
        # The library's buffers are shared by every call; the package's lock keeps them apart.
        expected = [oruscanner.identify(probe, FINGERS.enrolled) for probe in FINGERS.second]
        failures = []

        def search(offset):
            for round_index in range(3):
                for k in range(len(FINGERS.second)):
                    index = (k + offset + round_index) % len(FINGERS.second)
                    result = oruscanner.identify(FINGERS.second[index], FINGERS.enrolled)
                    if result != expected[index]:
                        failures.append((offset, index, result))

        run_on_threads(search)
        self.assertEqual(failures, [])

    def test_eight_threads_extract_and_match_as_one_does(self):
        images = [oruscanner.synth_impression(seed, impression)
                  for seed in range(3) for impression in range(2)]
        templates = [oruscanner.extract(image) for image in images]
        expected = {(p, c): oruscanner.match(templates[p], templates[c])
                    for p in range(len(templates)) for c in range(len(templates))}
        searches = [oruscanner.identify(template, templates) for template in templates]
        failures = []

        def work(offset):
            for step in range(len(images)):
                k = (step + offset) % len(images)
                template = oruscanner.extract(images[k])
                if template != templates[k]:
                    failures.append((offset, "extract", k))
                for c, candidate in enumerate(templates):
                    if oruscanner.match(template, candidate) != expected[(k, c)]:
                        failures.append((offset, "match", k, c))
                if oruscanner.identify(template, templates) != searches[k]:
                    failures.append((offset, "identify", k))

        run_on_threads(work, count=8)
        self.assertEqual(failures, [])
        self.assertTrue(any(result.matched for (p, c), result in expected.items() if p != c))

    def test_extraction_and_matching_do_not_wait_for_the_process_wide_lock(self):
        image = oruscanner.synth_impression(4, 0)
        done = []

        def work():
            template = oruscanner.extract(image)
            done.append(oruscanner.match(template, template).matched)

        with _library.locked():
            worker = threading.Thread(target=work)
            worker.start()
            worker.join(timeout=120)
            finished = not worker.is_alive()
        worker.join()
        self.assertTrue(finished, "the calls waited for the lock another thread held")
        self.assertEqual(done, [True])


if __name__ == "__main__":
    unittest.main()
