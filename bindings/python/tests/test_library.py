import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import oruscanner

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


if __name__ == "__main__":
    unittest.main()
