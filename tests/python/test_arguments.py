"""Arguments the C calls cannot carry are refused in Python, before the driver is called."""

import pytest

import zx4127
from zx4127 import Function

# (what is called, the exception): each would reach C as something else than the caller meant
# (five NUL bytes for write(5), a name cut at the NUL, ...), or fail deep inside the package.
SESSION_CASES = [
    (lambda d: d.write(5), TypeError),
    (lambda d: d.write(True), TypeError),
    (lambda d: d.write(None), TypeError),
    (lambda d: d.write([42]), TypeError),
    (lambda d: d.write(3.5), TypeError),
    (lambda d: d.read("500"), TypeError),
    (lambda d: d.read(True), TypeError),
    (lambda d: d.configure("dcv"), TypeError),
    (lambda d: d.configure(Function.DC_VOLTS, range="wide"), TypeError),
    (lambda d: d.configure(Function.DC_VOLTS, resolution="fine"), TypeError),
    (lambda d: d.set_attribute(zx4127.Attribute.DRIVER_SETUP, "Model\0X"), ValueError),
    (lambda d: d.set_attribute(zx4127.Attribute.DRIVER_SETUP, 5), TypeError),
    (lambda d: d.error_message("I/O timeout"), TypeError),
    (lambda d: d.error_message(2**40), OverflowError),
    (lambda d: d.on_service_request("print"), TypeError),
]


@pytest.mark.parametrize("call, error", SESSION_CASES)
def test_session_arguments_the_c_call_cannot_carry_are_refused(dmm, call, error):
    with pytest.raises(error):
        call(dmm)
    assert dmm.errors() == []  # nothing reached the instrument


@pytest.mark.parametrize("args, kwargs, error", [
    (("x\0y",), {"options": "Simulate=1"}, ValueError),
    ((b"Sample\0DMM",), {"options": "Simulate=1"}, ValueError),
    ((123,), {}, TypeError),
    ((None,), {}, TypeError),
    (("SampleDMM",), {"options": "Simulate=1\0, Cache=0"}, ValueError),
    (("SampleDMM",), {"options": 1}, TypeError),
    (("SampleDMM",), {"options": "Simulate=1", "id_query": "no"}, TypeError),
    (("SampleDMM",), {"options": "Simulate=1", "reset": 2}, TypeError),
    (("SampleDMM",), {"options": "Simulate=1", "io_timeout_ms": "500"}, TypeError),
    (("SampleDMM",), {"options": "Simulate=1", "io_timeout_ms": 0}, ValueError),
    (("SampleDMM",), {"options": "Simulate=1", "io_timeout_ms": 2**31}, OverflowError),
])
def test_open_arguments_the_c_call_cannot_carry_are_refused(args, kwargs, error):
    with pytest.raises(error):
        zx4127.Dmm(*args, **kwargs)


def test_module_level_status_arguments_are_checked():
    with pytest.raises(TypeError):
        zx4127.error_message("VI_ERROR_TMO")
    with pytest.raises(TypeError):
        zx4127.error_message(None)
    # The 32-bit pattern and the signed value name the same status.
    assert zx4127.error_message(0xBFFA6003) == zx4127.error_message(zx4127.Status.ZX4127_ERROR_IO_TIMEOUT)


def test_bytes_like_data_is_written_whole(dmm):
    for data in (b"*CLS\n", bytearray(b"*CLS\n"), memoryview(b"*CLS\n"), "*CLS\n"):
        assert dmm.write(data) == 5


@pytest.mark.parametrize("options, setup", [
    ("Simulate=1", "Model:ZX4127, IoTimeout=500"),  # the store's DriverSetup is kept
    ("Simulate=1, DriverSetup=Model:ZX4127E", "Model:ZX4127E, IoTimeout=500"),
    ("Simulate=1, DriverSetup=", "IoTimeout=500"),
])
def test_io_timeout_joins_the_driver_setup_of_the_options_or_the_store(options, setup):
    with zx4127.Dmm("SampleDMM", options=options, io_timeout_ms=500) as dmm:
        assert dmm.driver_setup == setup


def test_io_timeout_given_twice_is_refused():
    with pytest.raises(ValueError):
        zx4127.Dmm("SampleDMM", options="Simulate=1, DriverSetup=IoTimeout=100", io_timeout_ms=500)
