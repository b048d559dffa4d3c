"""The package as installed: its version, `python3 -m oruscanner`, the library found through the
system's loader, and the build backend's wheels and sdist."""

import base64
import csv
import hashlib
import importlib.util
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

import oruscanner

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
PROJECT_FILE = PACKAGE_ROOT.parents[1] / "CMakeLists.txt"
MODULES = sorted(path.relative_to(PACKAGE_ROOT).as_posix()
                 for path in (PACKAGE_ROOT / "oruscanner").rglob("*.py")
                 if "__pycache__" not in path.parts)


def run_module(arguments, **variables):
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT), PYTHONDONTWRITEBYTECODE="1")
    environment.pop("ORU_LIBRARY", None)
    environment.update(variables)
    return subprocess.run([sys.executable, "-m", "oruscanner", *arguments], env=environment,
                          cwd=tempfile.gettempdir(), capture_output=True, text=True, timeout=60)


def load_backend():
    module_source = importlib.util.spec_from_file_location(
        "oruscanner_build", PACKAGE_ROOT / "backend" / "oruscanner_build.py")
    backend = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(backend)
    return backend


class Version(unittest.TestCase):
    def test_the_version_is_the_projects(self):
        if not PROJECT_FILE.exists():
            self.skipTest("the package is not in its source tree")
        project = re.search(r"project\(OruScanner VERSION (\S+)", PROJECT_FILE.read_text())
        self.assertEqual(oruscanner.__version__, project.group(1))

    def test_the_module_prints_the_version(self):
        result = run_module(["--version"])
        self.assertEqual((result.returncode, result.stdout),
                         (0, f"oruscanner {oruscanner.__version__}\n"), result.stderr)


class Finding(unittest.TestCase):
    def setUp(self):
        self.configured = os.environ.get(oruscanner.LIBRARY_VARIABLE)
        if not self.configured:
            self.skipTest("the library was found without ORU_LIBRARY")

    def test_the_module_names_the_configured_library(self):
        result = run_module(["--library"], ORU_LIBRARY=self.configured)
        self.assertEqual((result.returncode, result.stdout.strip()),
                         (0, os.path.realpath(self.configured)), result.stderr)

    def test_the_loader_finds_the_library_by_its_soname(self):
        soname = f"libOruScanner.so.{oruscanner.__version__.split('.')[0]}"
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(self.configured, Path(folder) / soname)
            result = run_module(["--library"], LD_LIBRARY_PATH=folder)
        self.assertEqual((result.returncode, result.stdout.strip()),
                         (0, str(Path(folder) / soname)), result.stderr)

    def test_no_library_is_one_clear_error(self):
        result = run_module(["--library"], ORU_LIBRARY="/nonexistent/libOruScanner.so")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("/nonexistent/libOruScanner.so", result.stderr)


class Backend(unittest.TestCase):
    def setUp(self):
        self.backend = load_backend()
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def read_wheel(self, name):
        with zipfile.ZipFile(self.folder / name) as wheel:
            contents = {entry: wheel.read(entry) for entry in wheel.namelist()}
        info = f"oruscanner-{oruscanner.__version__}.dist-info"
        record = list(csv.reader(io.StringIO(contents[f"{info}/RECORD"].decode())))
        self.assertEqual(sorted(row[0] for row in record), sorted(contents))
        for path, digest, size in record:
            if path == f"{info}/RECORD":
                continue
            expected = base64.urlsafe_b64encode(hashlib.sha256(contents[path]).digest())
            self.assertEqual(digest, "sha256=" + expected.rstrip(b"=").decode(), path)
            self.assertEqual(int(size), len(contents[path]), path)
        return contents, contents[f"{info}/WHEEL"].decode()

    def test_wheels_hold_the_modules_and_optionally_the_library(self):
        library = self.folder / "built.so"
        library.write_bytes(b"\x7fELF stand-in for the built library")
        cases = [
            # (config settings, tag pattern, pure, library in the wheel)
            ({}, r"py3-none-any", True, False),
            ({"library": str(library)}, r"py3-none-(?!any)\w+", False, True),
        ]
        for settings, tag, pure, bundled in cases:
            with self.subTest(settings=settings):
                name = self.backend.build_wheel(str(self.folder), settings)
                version = re.escape(oruscanner.__version__)
                self.assertRegex(name, rf"^oruscanner-{version}-{tag}\.whl$")
                contents, wheel = self.read_wheel(name)
                modules = sorted(entry for entry in contents if entry.endswith(".py"))
                self.assertEqual(modules, MODULES)
                self.assertIn(f"Root-Is-Purelib: {'true' if pure else 'false'}", wheel)
                self.assertEqual("oruscanner/libOruScanner.so" in contents, bundled)
                if bundled:
                    self.assertEqual(contents["oruscanner/libOruScanner.so"], library.read_bytes())

    def test_an_editable_wheel_points_at_the_source_tree(self):
        contents, wheel = self.read_wheel(self.backend.build_editable(str(self.folder)))
        self.assertEqual(contents["oruscanner.pth"].decode(), f"{PACKAGE_ROOT}\n")
        self.assertFalse(any(entry.endswith(".py") for entry in contents))
        self.assertIn("Tag: py3-none-any", wheel)

    def test_a_missing_library_setting_is_an_error(self):
        with self.assertRaises(FileNotFoundError):
            self.backend.build_wheel(str(self.folder), {"library": str(self.folder / "none.so")})

    def test_the_sdist_holds_what_a_wheel_is_built_from(self):
        name = self.backend.build_sdist(str(self.folder))
        top = f"oruscanner-{oruscanner.__version__}"
        with tarfile.open(self.folder / name) as sdist:
            members = sorted(member.name for member in sdist.getmembers())
            metadata = sdist.extractfile(f"{top}/PKG-INFO").read().decode()
        expected = [f"{top}/{path}" for path in
                    ["PKG-INFO", "backend/oruscanner_build.py", "pyproject.toml", *MODULES]]
        self.assertEqual(members, sorted(expected))
        self.assertIn(f"Version: {oruscanner.__version__}\n", metadata)
        self.assertIn("Name: oruscanner\n", metadata)


if __name__ == "__main__":
    unittest.main()
