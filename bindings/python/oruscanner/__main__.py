"""python3 -m oruscanner: the package's version and the library it loads."""

import argparse
import sys

from . import _library
from ._version import __version__


def main(arguments=None):
    parser = argparse.ArgumentParser(prog="python3 -m oruscanner",
                                     description="The oruscanner package over libOruScanner.")
    parser.add_argument("--version", action="version", version=f"oruscanner {__version__}")
    parser.add_argument("--library", action="store_true",
                        help="print the path of the library the package loads")
    options = parser.parse_args(arguments)
    if not options.library:
        parser.print_help()
        return 0
    try:
        print(_library.loaded_path())
    except _library.LibraryNotFound as error:
        print(f"oruscanner: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
