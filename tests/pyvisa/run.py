"""Runs the PyVISA tests, or skips with one line when PyVISA or pytest is not installed."""

import sys

try:
    import pytest
    import pyvisa  # noqa: F401
except ImportError as missing:
    print("SKIP: PyVISA tests need python3-pyvisa and python3-pytest (%s)" % missing)
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", sys.argv[1]]))
