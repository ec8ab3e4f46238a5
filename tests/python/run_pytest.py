"""Runs the package's pytest suite; exits 77 (skipped) with one line when pytest is missing."""

import sys

try:
    import pytest
except ImportError:
    print("python tests: pytest is not installed (Debian package python3-pytest): skipped")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "-W", "error::pytest.PytestUnraisableExceptionWarning"]
                     + sys.argv[1:]))
