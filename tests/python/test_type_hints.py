"""The type hints of the public API, checked by mypy (Debian's python3-mypy) in strict mode."""

import os
import subprocess
import sys
import textwrap

import pytest

import zx4127

PACKAGE_DIR = os.path.dirname(os.path.abspath(zx4127.__file__))
EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(PACKAGE_DIR)), "examples", "measure_dc.py")

USER = textwrap.dedent('''
    import zx4127
    with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
        reveal_type(dmm.read(timeout_ms=10))
        reveal_type(dmm.function)
        reveal_type(dmm.instrument_model)
        reveal_type(dmm.self_test().passed)
        dmm.trigger_source = zx4127.TriggerSource.SOFTWARE
        dmm.range = 10
        dmm.range = "auto"
        dmm.cache = 1.5
''')


def mypy(*args):
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.skip("mypy is not installed (Debian package python3-mypy)")
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                           *args], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, MYPYPATH=os.path.dirname(PACKAGE_DIR)))


def test_the_package_and_the_example_pass_strict_checking():
    result = mypy(PACKAGE_DIR, EXAMPLE)
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_users_program_sees_the_property_types(tmp_path):
    program = tmp_path / "user.py"
    program.write_text(USER)
    result = mypy(str(program))
    lines = result.stdout.splitlines()
    revealed = [line.split("Revealed type is ")[1] for line in lines if "Revealed type is" in line]
    assert revealed == ['"builtins.float"', '"zx4127.constants.Function"', '"builtins.str"', '"builtins.bool"']
    errors = [line for line in lines if ": error:" in line]
    assert len(errors) == 2, result.stdout  # a str for a range, a float for a boolean
    assert ":10: error:" in errors[0] and ":11: error:" in errors[1]
