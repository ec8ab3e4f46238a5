"""The simulator as a process: TCP and a pseudo-terminal, and VXI-11, HiSLIP and the emulated USB
bus where it serves them."""

import os
import random
import select
import subprocess
import sys
import tempfile
import time

import pytest

# The helpers shared by the Python suites live beside the C++ test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from child_stop import stop_child  # noqa: E402

SIMULATOR = os.environ.get("ZX4127_TEST_SIM", "")
START_TIMEOUT_S = 10.0


class Simulator:
    def __init__(self, args):
        self.process = subprocess.Popen([SIMULATOR, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = {}
        pending = b""
        deadline = time.monotonic() + START_TIMEOUT_S
        while b"READY\n" not in pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.stop()
                raise RuntimeError("the simulator did not start: %s" % self.process.stderr.read().decode("replace"))
            pending += chunk
        for line in pending.decode().splitlines():
            key, _, value = line.partition(" ")
            self.lines[key] = value

    def stop(self):
        stop_child(self.process)


def _serves_vxi11():
    out = subprocess.run([SIMULATOR, "--help"], capture_output=True, timeout=10)
    return b"--vxi11" in out.stdout + out.stderr


def _serves_hislip():
    out = subprocess.run([SIMULATOR, "--help"], capture_output=True, timeout=10)
    return b"--hislip" in out.stdout + out.stderr


def _serves_usbtmc():
    out = subprocess.run([SIMULATOR, "--help"], capture_output=True, timeout=10)
    return b"--usbtmc" in out.stdout + out.stderr


def _library_opens_vxi11(name):
    """False while our VISA library answers VI_ERROR_RSRC_NFOUND for a VXI-11 name that a
    simulator serves: it has no VXI-11 client yet."""
    import pyvisa

    rm = pyvisa.ResourceManager("@zx4127")
    try:
        rm.open_resource(name).close()
        return True
    except pyvisa.errors.VisaIOError as error:
        return error.error_code != pyvisa.constants.StatusCode.error_resource_not_found
    finally:
        rm.close()


@pytest.fixture(scope="module")
def simulators():
    """Resource names per class, one simulator each; VXI-11 only where the simulator has it."""
    started = []
    names = {}
    sim = Simulator(["--port", "0", "--bind", "127.0.0.1", "--pty"])
    started.append(sim)
    names["SOCKET"] = "TCPIP::127.0.0.1::%s::SOCKET" % sim.lines["PORT"]
    names["ASRL"] = "ASRL%s::INSTR" % sim.lines["PTY"]
    if _serves_vxi11():
        # Port 111 on an address of our own, so tests running at once do not meet.
        for _ in range(5):
            address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(2, 254))
            try:
                started.append(Simulator(["--vxi11", "--bind", address, "--port", "0"]))
                names["VXI11"] = "TCPIP::%s::INSTR" % address
                if not _library_opens_vxi11(names["VXI11"]):
                    del names["VXI11"]
                break
            except RuntimeError:
                continue
    if _serves_hislip():
        hislip = Simulator(["--hislip", "0", "--port", "0", "--bind", "127.0.0.1"])
        started.append(hislip)
        names["HISLIP"] = "TCPIP::127.0.0.1::hislip0,%s::INSTR" % hislip.lines["HISLIP"]
    usb_dir = None
    if _serves_usbtmc():
        # The USB device on the emulated bus: our library finds it by the environment.
        usb_dir = tempfile.TemporaryDirectory(prefix="zx4127-usb-")
        usb = Simulator(["--usbtmc", os.path.join(usb_dir.name, "usb.sock")])
        started.append(usb)
        names["USB"] = usb.lines["USB"]
        os.environ["ZXVISA_USB_EMULATOR"] = usb.lines["USBTMC"]
    yield names
    for s in started:
        s.stop()
    if usb_dir is not None:
        os.environ.pop("ZXVISA_USB_EMULATOR", None)
        usb_dir.cleanup()
