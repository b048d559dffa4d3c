"""The package's build backend (PEP 517 and PEP 660), self-contained so that pip builds offline.

The package is pure Python, so a wheel is the package's modules, its metadata and, when the
config setting `library` names a built libOruScanner.so (or one lies beside the modules), that
library as the package's own copy; the wheel is then tagged for this platform. Everything is
written into the directories pip passes in: a build leaves nothing in the source tree.
"""

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import time
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
PACKAGE = "oruscanner"
LIBRARY_NAME = "libOruScanner.so"
# Whole seconds, no earlier than zip files can store.
BUILD_TIME = max(int(os.environ.get("SOURCE_DATE_EPOCH", time.time())), 315532800)


def _project_field(key):
    text = (SOURCE / "pyproject.toml").read_text(encoding="utf-8")
    table = text.split("[project]", 1)[1].split("\n[", 1)[0]
    found = re.search(rf'^{re.escape(key)} = "([^"]*)"$', table, re.MULTILINE)
    if not found:
        raise RuntimeError(f"pyproject.toml: [project] has no {key}")
    return found.group(1)


def _version():
    text = (SOURCE / PACKAGE / "_version.py").read_text(encoding="utf-8")
    return re.search(r'^__version__ = "([^"]+)"$', text, re.MULTILINE).group(1)


def _metadata():
    return (f"Metadata-Version: 2.1\nName: {PACKAGE}\nVersion: {_version()}\n"
            f"Summary: {_project_field('description')}\n"
            f"Requires-Python: {_project_field('requires-python')}\n")


def _modules():
    return sorted(path for path in (SOURCE / PACKAGE).rglob("*.py")
                  if "__pycache__" not in path.parts)


def _bundled_library(config_settings):
    configured = (config_settings or {}).get("library")
    if configured:
        library = Path(configured)
        if not library.is_file():
            raise FileNotFoundError(f"config setting library: no file {configured}")
        return library
    beside = SOURCE / PACKAGE / LIBRARY_NAME
    return beside if beside.is_file() else None


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _write_wheel(wheel_directory, files, tag, purelib):
    """files: (name in the wheel, bytes, executable) in order."""
    distribution = f"{PACKAGE}-{_version()}"
    info = f"{distribution}.dist-info"
    files = list(files) + [
        (f"{info}/METADATA", _metadata().encode(), False),
        (f"{info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: {PACKAGE}-build\n"
                           f"Root-Is-Purelib: {'true' if purelib else 'false'}\n"
                           f"Tag: {tag}\n").encode(), False),
    ]
    record = "".join(_record_line(name, data) for name, data, _ in files)
    files.append((f"{info}/RECORD", (record + f"{info}/RECORD,,\n").encode(), False))
    wheel_name = f"{distribution}-{tag}.whl"
    stamp = time.gmtime(BUILD_TIME)[:6]
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, executable in files:
            entry = zipfile.ZipInfo(name, stamp)
            entry.external_attr = (0o755 if executable else 0o644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return wheel_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = [(path.relative_to(SOURCE).as_posix(), path.read_bytes(), False)
             for path in _modules()]
    library = _bundled_library(config_settings)
    if library is None:
        return _write_wheel(wheel_directory, files, "py3-none-any", purelib=True)
    files.append((f"{PACKAGE}/{LIBRARY_NAME}", library.read_bytes(), True))
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return _write_wheel(wheel_directory, files, f"py3-none-{platform}", purelib=False)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The installed package is the source tree itself, through a path entry.
    path_entry = (f"{PACKAGE}.pth", f"{SOURCE}\n".encode(), False)
    return _write_wheel(wheel_directory, [path_entry], "py3-none-any", purelib=True)


def build_sdist(sdist_directory, config_settings=None):
    distribution = f"{PACKAGE}-{_version()}"
    members = [SOURCE / "pyproject.toml", Path(__file__).resolve()] + _modules()
    sdist_name = f"{distribution}.tar.gz"
    with tarfile.open(Path(sdist_directory) / sdist_name, "w:gz") as sdist:
        def add(name, data):
            entry = tarfile.TarInfo(f"{distribution}/{name}")
            entry.size, entry.mtime, entry.mode = len(data), BUILD_TIME, 0o644
            sdist.addfile(entry, io.BytesIO(data))
        add("PKG-INFO", _metadata().encode())
        for path in members:
            add(path.relative_to(SOURCE).as_posix(), path.read_bytes())
    return sdist_name
