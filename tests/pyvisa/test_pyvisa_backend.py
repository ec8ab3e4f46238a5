"""PyVISA's ordinary high-level API through our VISA library, against the simulator.

One table of (resource class, operation): every operation runs on every class the simulator
serves (SOCKET, a pseudo-terminal as ASRL, and VXI-11, HiSLIP and USB where the simulator has
them; USB is its USBTMC device on our library's emulated bus).
"""

import ctypes
import os
import subprocess
import sys
import tempfile

import pytest
import pyvisa
from pyvisa import constants
from pyvisa.errors import InvalidSession, VisaIOError

import conftest

LIBRARY = os.environ.get("ZX4127_VISA_LIBRARY", "")
CLASSES = (
    ["SOCKET", "ASRL"]
    + (["VXI11"] if conftest._serves_vxi11() else [])
    + (["HISLIP"] if conftest._serves_hislip() else [])
    + (["USB"] if conftest._serves_usbtmc() else [])
)
# The instrument protocols carry END, the status byte, trigger, clear and service requests.
MESSAGE_BASED = ("VXI11", "HISLIP", "USB")


@pytest.fixture
def rm():
    manager = pyvisa.ResourceManager("@zx4127")
    yield manager
    manager.close()


def open_ready(rm, name, cls, **kwargs):
    r = rm.open_resource(name, read_termination="\n", write_termination="\n", **kwargs)
    if cls not in MESSAGE_BASED:
        # A byte stream carries the status byte, trigger and clear as IEEE 488.2 strings.
        r.io_protocol = constants.IOProtocol.protocol4882_strs
    return r


def idn_ok(text):
    return text.startswith("Vantorix,ZX4127,")


def op_open_by_plain_name(rm, name, cls):
    r = rm.open_resource(name)  # no class given: PyVISA asks viParseRsrcEx
    r.read_termination = "\n"
    assert type(r).__name__ == {"SOCKET": "TCPIPSocket", "ASRL": "SerialInstrument", "VXI11": "TCPIPInstrument", "HISLIP": "TCPIPInstrument", "USB": "USBInstrument"}[
        cls
    ]
    assert idn_ok(r.query("*IDN?"))
    r.close()


def op_query_ascii_values(rm, name, cls):
    r = open_ready(rm, name, cls)
    values = r.query_ascii_values("READ?")
    assert len(values) == 1 and isinstance(values[0], float)
    r.close()


def op_read_raw(rm, name, cls):
    r = open_ready(rm, name, cls)
    r.write("*IDN?")
    raw = r.read_raw()
    assert raw.endswith(b"\n") and idn_ok(raw.decode())
    r.close()


def op_read_bytes(rm, name, cls):
    r = open_ready(rm, name, cls)
    r.write("*IDN?")
    assert r.read_bytes(9) == b"Vantorix,"
    assert r.read().startswith("ZX4127,")  # the rest stays buffered for the next read
    r.close()


def op_timeout_and_recovery(rm, name, cls):
    r = open_ready(rm, name, cls)
    r.timeout = 100
    with pytest.raises(VisaIOError) as failure:
        r.read()  # nothing was asked
    assert failure.value.error_code == constants.StatusCode.error_timeout
    r.timeout = 2000
    assert idn_ok(r.query("*IDN?"))
    r.close()


def op_clear(rm, name, cls):
    r = open_ready(rm, name, cls)
    r.write("*IDN?")
    r.clear()
    assert idn_ok(r.query("*IDN?"))
    r.close()


def op_read_stb(rm, name, cls):
    r = open_ready(rm, name, cls)
    r.write("*CLS")
    stb = r.read_stb()
    assert isinstance(stb, int) and 0 <= stb <= 255 and not stb & 0x04  # no error queued
    r.close()


def op_assert_trigger(rm, name, cls):
    r = open_ready(rm, name, cls)
    r.write("*CLS;TRIG:SOUR BUS;:INIT")
    r.assert_trigger()
    assert len(r.query_ascii_values("FETC?")) == 1  # the triggered reading
    r.write("TRIG:SOUR IMM")
    r.close()


def op_locks(rm, name, cls):
    if cls in ("USB", "ASRL"):
        pytest.skip("a USB device or a serial line is held by one session at a time")
    first = open_ready(rm, name, cls)
    second = rm.open_resource(name)
    first.lock_excl()
    with pytest.raises(VisaIOError) as failure:
        second.lock_excl(timeout=100)
    assert failure.value.error_code in (constants.StatusCode.error_timeout, constants.StatusCode.error_resource_locked)
    first.unlock()
    second.lock_excl(timeout=100)
    second.unlock()
    with first.lock_context():
        assert idn_ok(first.query("*IDN?"))
    second.close()
    first.close()


def op_wait_on_event(rm, name, cls):
    r = open_ready(rm, name, cls)
    srq = constants.EventType.service_request
    r.enable_event(srq, constants.EventMechanism.queue)
    if cls in MESSAGE_BASED:
        r.write("*CLS;*ESE 1;*SRE 32")
        r.write("*OPC")
        event = r.wait_on_event(srq, 2000)
        assert event.event.event_type == srq
        assert r.read_stb() & 0x40
    else:
        # A byte stream never raises a service request: the wait ends at its time-out.
        with pytest.raises(VisaIOError) as failure:
            r.wait_on_event(srq, 100)
        assert failure.value.error_code == constants.StatusCode.error_timeout
    r.disable_event(srq, constants.EventMechanism.queue)
    r.close()


def op_close_frees_the_instrument(rm, name, cls):
    r = open_ready(rm, name, cls)
    assert idn_ok(r.query("*IDN?"))
    r.close()
    with pytest.raises(InvalidSession):
        r.session
    # The simulator serves one TCP connection at a time: this answers only if close let go.
    again = open_ready(rm, name, cls, timeout=2000)
    assert idn_ok(again.query("*IDN?"))
    again.close()


def op_with_block(rm, name, cls):
    with open_ready(rm, name, cls) as r:
        assert idn_ok(r.query("*IDN?"))
    with pytest.raises(InvalidSession):
        r.session
    with open_ready(rm, name, cls) as r:
        assert idn_ok(r.query("*IDN?"))


def op_resource_manager_close(rm, name, cls):
    r = open_ready(rm, name, cls)
    assert idn_ok(r.query("*IDN?"))
    rm.close()  # closes r with it
    with pytest.raises(InvalidSession):
        r.session
    fresh = pyvisa.ResourceManager("@zx4127")
    with open_ready(fresh, name, cls) as again:
        assert idn_ok(again.query("*IDN?"))


OPERATIONS = [
    op_open_by_plain_name,
    op_query_ascii_values,
    op_read_raw,
    op_read_bytes,
    op_timeout_and_recovery,
    op_clear,
    op_read_stb,
    op_assert_trigger,
    op_locks,
    op_wait_on_event,
    op_close_frees_the_instrument,
    op_with_block,
    op_resource_manager_close,
]


@pytest.mark.parametrize("operation", OPERATIONS, ids=lambda f: f.__name__[3:])
@pytest.mark.parametrize("cls", CLASSES)
def test_operation(rm, simulators, cls, operation):
    if cls not in simulators:
        pytest.skip("VXI-11 rows skipped: our VISA library does not open VXI-11 resources yet")
    operation(rm, simulators[cls], cls)


if "VXI11" not in CLASSES:

    def test_vxi11_rows():
        pytest.skip("VXI-11 rows skipped: this simulator has no --vxi11 server")


def test_list_resources_and_resource_info(rm, simulators, monkeypatch):
    with tempfile.NamedTemporaryFile("w", suffix=".list", delete=False) as f:
        f.write("bench_dmm = %s\n%s\n" % (simulators["SOCKET"], simulators["ASRL"]))
    monkeypatch.setenv("ZX4127_VISA_RESOURCES", f.name)
    try:
        socket_name = simulators["SOCKET"].replace("TCPIP::", "TCPIP0::")
        everything = rm.list_resources("?*")
        assert socket_name in everything and simulators["ASRL"] in everything
        assert socket_name not in rm.list_resources()  # PyVISA's default pattern is ?*::INSTR
        assert rm.list_resources("GPIB?*") == ()
        info = rm.resource_info("bench_dmm")
        assert (info.interface_type, info.interface_board_number, info.resource_class) == (
            constants.InterfaceType.tcpip, 0, "SOCKET")
        assert info.resource_name == socket_name and info.alias == "bench_dmm"
        details = rm.list_resources_info("TCPIP?*")
        assert details[socket_name].alias == "bench_dmm"
        with rm.open_resource("bench_dmm", read_termination="\n") as r:
            assert idn_ok(r.query("*IDN?"))
    finally:
        os.unlink(f.name)


def test_usb_device_is_listed_and_answers(rm, simulators):
    if "USB" not in simulators:
        pytest.skip("this simulator has no --usbtmc device")
    name = simulators["USB"]
    assert name in rm.list_resources()
    assert name in rm.list_resources("USB?*INSTR")
    info = rm.resource_info(name)
    assert (info.interface_type, info.resource_class) == (constants.InterfaceType.usb, "INSTR")
    with rm.open_resource(name, read_termination="\n") as r:
        assert type(r).__name__ == "USBInstrument"
        assert (r.manufacturer_id, r.model_code, r.serial_number) == (0x5A58, 0x4127, "SN000123")
        assert idn_ok(r.query("*IDN?"))
        r.write("*CLS;*ESE 1;*SRE 32;*OPC")
        assert r.read_stb() & 0x60 == 0x60


def test_every_function_pyvisa_binds_is_exported():
    from pyvisa.ctwrapper import functions

    class Recorder:
        def __init__(self):
            self.names = []

        def __getattr__(self, name):
            self.names.append(name)
            return type("Function", (), {})()

    recorder = Recorder()
    functions.set_signatures(recorder)
    assert len(recorder.names) >= 90
    library = ctypes.CDLL(LIBRARY)
    missing = [n for n in recorder.names if not hasattr(library, n)]
    assert missing == []


def run_python(code, **env):
    environment = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=environment)


def test_resource_manager_without_a_path_and_a_clean_exit(simulators):
    # PYVISA_LIBRARY=@zx4127 makes a plain ResourceManager() ours; a session left open at exit
    # is closed by PyVISA without a traceback.
    code = (
        "import pyvisa\n"
        "rm = pyvisa.ResourceManager()\n"
        "print(rm.visalib.library_path)\n"
        "r = rm.open_resource(%r, read_termination='\\n')\n"
        "print(r.query('*IDN?'))\n" % simulators["SOCKET"])
    done = run_python(code, PYVISA_LIBRARY="@zx4127")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert os.path.samefile(lines[0], LIBRARY) and idn_ok(lines[1])
    assert "Traceback" not in done.stderr and "Exception ignored" not in done.stderr, done.stderr


def test_pyvisa_info_describes_the_library():
    done = subprocess.run(["pyvisa-info"], capture_output=True, text=True, timeout=60)
    if done.returncode != 0 and "No such file" in done.stderr:
        pytest.skip("pyvisa-info is not installed")
    text = done.stdout
    section = text[text.index("zx4127:"):]
    assert "Vendor: ZX4127 project" in section
    assert "Impl. Version: 1.0.0" in section and "Spec. Version: 5.8.0" in section
    assert "Traceback" not in done.stderr
