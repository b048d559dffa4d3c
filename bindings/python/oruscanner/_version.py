"""The package's version: the project's (CMake's project() VERSION, which checks this file)."""

__version__ = "1.0.0"
