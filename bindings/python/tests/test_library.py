import os
import subprocess
import sys
import threading
import unittest
from pathlib import Path

import oruscanner

from .test_matching import FINGERS

PACKAGE_ROOT = Path(__file__).resolve().parents[1]


def import_with_library(path):
    environment = dict(os.environ, ORU_LIBRARY=path, PYTHONPATH=str(PACKAGE_ROOT))
    code = "import oruscanner; print(oruscanner.level_threshold(5))"
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True,
                          text=True, timeout=60)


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
        self.assertEqual((result.returncode, result.stdout.strip()), (0, "50"), result.stderr)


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

        threads = [threading.Thread(target=search, args=(offset,)) for offset in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
