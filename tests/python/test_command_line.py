"""python -m zx4127: idn, read and errors, as the command-line tool prints them."""

import os
import re
import subprocess
import sys

import pytest

import zx4127

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(zx4127.__file__)))


def zx(*args):
    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    return subprocess.run([sys.executable, "-m", "zx4127", *args], env=env, capture_output=True, text=True,
                          timeout=60)


def test_idn_of_the_default_logical_name():
    result = zx("idn")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "Manufacturer:    Vantorix", "Model:           ZX4127", "Serial number:   0", "Firmware:        Sim1.0.0",
        "Driver revision: 1.0.0", "Resource:        TCPIP0::127.0.0.1::5025::SOCKET (simulated)"]


def test_read_prints_readings_and_a_summary(simulator):
    sim = simulator("--input", "dcv=2.5")
    result = zx("read", "dcv", "-r", sim.resource, "--range", "10", "-n", "3", "--timeout", "5000")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 4
    assert all(abs(float(x) - 2.5) < 0.01 for x in lines[:3])
    assert re.fullmatch(r"summary: count=3 min=\S+ max=\S+ mean=2\.5\d* stddev=\S+", lines[3]), lines[3]


def test_errors_drains_the_queue(simulator):
    sim = simulator()
    empty = zx("errors", "-r", sim.resource)
    assert (empty.returncode, empty.stdout) == (0, "No errors\n"), empty.stderr
    with zx4127.Dmm(sim.resource, options="") as dmm:  # the queue outlives the connection
        dmm.write(b"BOGUS:ONE\n")
        dmm.write(b"*RST 5\n")
    result = zx("errors", "-r", sim.resource)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == '-113,"Undefined header"'
    assert len(result.stdout.splitlines()) == 2
    assert zx("errors", "-r", sim.resource).stdout == "No errors\n"


@pytest.mark.parametrize("args, status, stderr", [
    (["read", "volts", "--simulate"], 2, "unknown function 'volts'"),
    (["frobnicate"], 2, "invalid choice"),
    (["read", "dcv", "-n", "0", "--simulate"], 2, "must be positive"),
    (["idn", "-r", "not a resource"], 1,
     'zx4127: cannot open "not a resource": ZX4127_InitWithOptions: VI_ERROR_INV_RSRC_NAME (0xBFFF0012)'),
    (["idn", "--simulate", "-o", "Cache=1, cache=0"], 1, "Inherent option 'cache' appears more than once."),
])
def test_usage_errors_and_failures_exit_with_their_status(args, status, stderr):
    result = zx(*args)
    assert result.returncode == status
    assert stderr in result.stderr
    assert len(result.stderr.strip().splitlines()) >= 1


def test_ctrl_c_ends_a_reading_run_with_its_summary():
    import select
    import signal

    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    process = subprocess.Popen([sys.executable, "-m", "zx4127", "read", "dcv", "--simulate", "-n", "1000",
                                "--interval", "0.05"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        ready, _, _ = select.select([process.stdout], [], [], 30)
        assert ready, "no reading within 30 s"
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
    assert process.returncode == 130, err
    lines = out.decode().splitlines()
    assert 1 <= len(lines) - 1 < 1000 and lines[-1].startswith("summary: count=%d " % (len(lines) - 1))
