"""How the package finds the driver library, each case in a fresh interpreter."""

import os
import subprocess
import sys

import pytest

LIBRARY = os.environ.get("ZX4127_LIBRARY", "")
PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__import__("zx4127").__file__)))

PROBE = "import zx4127; lib = zx4127.load_library(); print(lib._name)"


def run(code, env_library=None, extra_env=None):
    env = {k: v for k, v in os.environ.items() if k not in ("ZX4127_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = PACKAGE_DIR
    if env_library is not None:
        env["ZX4127_LIBRARY"] = env_library
    env.update(extra_env or {})
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


@pytest.fixture(autouse=True)
def need_library():
    if not os.path.isfile(LIBRARY):
        pytest.fail("ZX4127_LIBRARY does not name the built library")


@pytest.mark.parametrize("value", [LIBRARY, os.path.dirname(LIBRARY)], ids=["file", "directory"])
def test_the_environment_variable_names_the_file_or_its_directory(value):
    result = run(PROBE, env_library=value)
    assert result.returncode == 0, result.stderr
    assert os.path.samefile(result.stdout.strip(), LIBRARY)


def test_the_systems_search_is_used_without_the_variable():
    result = run(PROBE, extra_env={"LD_LIBRARY_PATH": os.path.dirname(LIBRARY)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "libZX4127_64.so"


def test_a_missing_library_names_every_place_tried():
    # A name no machine has: a copy of the driver installed on this one must not be found.
    code = ("import zx4127, zx4127._library as lib\n"
            "lib.library_file_name = lambda: 'libZX4127_missing.so'\n"
            "try:\n    zx4127.Dmm('SampleDMM', options='Simulate=1')\n"
            "except zx4127.LibraryNotFoundError as e:\n    print(e); print(isinstance(e, OSError))\n")
    result = run(code, env_library="/nonexistent")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "cannot load the ZX4127 driver library libZX4127_missing.so; tried:"
    assert lines[1].startswith("  ZX4127_LIBRARY=/nonexistent (/nonexistent): ")
    assert "No such file" in lines[1]
    assert lines[2].startswith("  the system's library search (LD_LIBRARY_PATH, ld.so.cache, /lib, /usr/lib) "
                               "(libZX4127_missing.so): ")
    assert lines[3].startswith("  the system's library search by soname (libZX4127_missing.so.1): ")
    assert "ZX4127_LIBRARY" in lines[4] and lines[5] == "True"
    assert len(lines) == 6


def test_constants_work_without_a_library():
    result = run("import zx4127; print(int(zx4127.Function.DC_VOLTS), zx4127.Attribute.RANGE.name)",
                 env_library="/nonexistent")
    assert (result.returncode, result.stdout) == (0, "1 RANGE\n"), result.stderr


def test_load_library_takes_an_explicit_path():
    code = ("import sys, zx4127\n"
            "try:\n    zx4127.load_library('/nonexistent/lib.so')\n"
            "except zx4127.LibraryNotFoundError as e:\n    print(e.tried[0][0])\n"
            "print(zx4127.load_library(sys.argv[1])._name == sys.argv[1])\n"
            "print(zx4127.Dmm('SampleDMM', options='Simulate=1').simulate)\n")
    env = {k: v for k, v in os.environ.items() if k not in ("ZX4127_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = PACKAGE_DIR
    result = subprocess.run([sys.executable, "-c", code, LIBRARY], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["the path given (/nonexistent/lib.so)", "True", "True"]
