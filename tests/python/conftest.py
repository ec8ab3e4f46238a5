"""Fixtures of the Python package's tests: simulated sessions and simulator processes."""

import os
import select
import subprocess
import sys
import time

import pytest

# The helpers shared by the Python suites live beside the C++ test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from child_stop import stop_child  # noqa: E402

# The tests use the store installed beside the libraries, as a new user would.
os.environ.pop("IVI_CONFIG_STORE", None)

import zx4127  # noqa: E402

SIMULATOR = os.environ.get("ZX4127_TEST_SIM", "")
HEADER = os.environ.get("ZX4127_TEST_HEADER", "")
EXPORTS = os.environ.get("ZX4127_TEST_EXPORTS", "")
START_TIMEOUT_S = 10.0


@pytest.fixture
def dmm():
    """A simulated session through the default store's logical name."""
    with zx4127.Dmm("SampleDMM", id_query=True, reset=False, options="Simulate=1") as session:
        yield session


class Simulator:
    def __init__(self, args):
        if not SIMULATOR:
            pytest.fail("ZX4127_TEST_SIM does not name the simulator")
        self.process = subprocess.Popen(
            [SIMULATOR, "--port", "0", "--bind", "127.0.0.1", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.port = 0
        # Raw reads: a buffered reader would take both lines at once and leave select() waiting.
        pending = b""
        deadline = time.monotonic() + START_TIMEOUT_S
        while b"READY\n" not in pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                self.stop()
                pytest.fail("the simulator did not report READY within %.0f s" % START_TIMEOUT_S)
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                self.stop()
                pytest.fail("the simulator exited: %s" % self.process.stderr.read().decode(errors="replace"))
            pending += chunk
        # The start-up lines: "PORT n", "HISLIP n", "PORTMAP n" and the others, by their first word.
        self.announced = dict(line.split(None, 1) for line in pending.decode().splitlines() if " " in line)
        self.port = int(self.announced.get("PORT", 0))
        self.resource = "TCPIP::127.0.0.1::%d::SOCKET" % self.port

    def stop(self):
        stop_child(self.process)


@pytest.fixture
def simulator():
    """start(*options) runs zx4127-sim on a free loopback port; every one is stopped at the end."""
    started = []

    def start(*args):
        sim = Simulator(list(args))
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()
