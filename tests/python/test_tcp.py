"""The package against the simulator over TCP through the real driver, store and VISA library."""

import socket

import pytest

import zx4127
from zx4127 import Function, Status, TriggerSource


def test_identity_of_the_instrument(simulator):
    sim = simulator("--model", "ZX4127E", "--serial", "SN4711", "--firmware", "2.3.4")
    with zx4127.Dmm(sim.resource, id_query=True, reset=True, options="") as dmm:
        assert dmm.identity() == zx4127.Identity("Vantorix", "ZX4127E", "SN4711", "2.3.4", "1.0.0", sim.resource,
                                                 False)
        assert dmm.revision_query() == ("1.0.0", "2.3.4")
        assert dmm.self_test() == (True, "Self test passed")


def test_configure_read_fetch_and_software_trigger(simulator):
    sim = simulator("--input", "dcv=1.2345", "--input", "res=1000")
    with zx4127.Dmm(sim.resource, options="QueryInstrStatus=1") as dmm:
        dmm.configure(Function.DC_VOLTS, range=10, resolution=1e-5)
        assert dmm.read(timeout_ms=5000) == pytest.approx(1.2345, abs=0.01)
        assert dmm.fetch() == pytest.approx(1.2345, abs=0.01)
        dmm.configure_resistance(range=10000, resolution=5)
        dmm.configure_trigger(TriggerSource.SOFTWARE)
        dmm.sample_count = 3
        dmm.initiate()
        dmm.send_software_trigger()
        assert dmm.fetch() == pytest.approx(1000.0, abs=5.0)
        assert dmm.errors() == []


def test_an_instrument_error_raises_instrument_error_with_query_instr_status_on(simulator):
    sim = simulator()
    with zx4127.Dmm(sim.resource, options="QueryInstrStatus=1") as dmm:
        dmm.write(b"BOGUS:COMMAND\n")
        with pytest.raises(zx4127.InstrumentError) as raised:
            dmm.configure(Function.DC_VOLTS, range=10)
        assert raised.value.status == Status.ZX4127_ERROR_INSTRUMENT_ERROR
        assert raised.value.error_message == "Instrument reported an error."
        assert "ZX4127_ConfigureMeasurement: ZX4127_ERROR_INSTRUMENT_ERROR (0xBFFA6004)" in str(raised.value)
        # With the check off the entry stays in the queue for the program to read.
        dmm.query_instrument_status = False
        dmm.write(b"BOGUS:COMMAND\n")
        dmm.configure(Function.DC_VOLTS, range=10)
        assert dmm.errors() == [(-113, "Undefined header")]
        assert dmm.read_standard_event_register() & 0x20


def test_a_read_that_outlasts_its_time_out_raises_io_timeout(simulator):
    sim = simulator("--latency-ms", "400")
    with zx4127.Dmm(sim.resource, id_query=False, options="Cache=0") as dmm:
        with pytest.raises(zx4127.IOTimeoutError) as raised:
            dmm.read(timeout_ms=50)
        assert raised.value.status == Status.VI_ERROR_TMO


def test_nothing_listening_raises_resource_error():
    with socket.socket() as held:  # bound, not listening: the connection is refused
        held.bind(("127.0.0.1", 0))
        port = held.getsockname()[1]
        with pytest.raises(zx4127.ResourceError) as raised:
            zx4127.Dmm("TCPIP::127.0.0.1::%d::SOCKET" % port, options="")
    assert raised.value.status in (Status.VI_ERROR_RSRC_NFOUND, Status.VI_ERROR_CONN_LOST)


def test_a_refused_setting_raises_with_the_instruments_entry_when_the_status_is_checked(simulator):
    sim = simulator()
    with zx4127.Dmm(sim.resource, options="QueryInstrStatus=1") as dmm:
        with pytest.raises(zx4127.InstrumentError) as raised:
            dmm.configure(Function.DC_VOLTS, range=2000)
        assert '-222,"Data out of range"' in raised.value.description
        assert '-222,"Data out of range"' in str(raised.value)


def test_io_timeout_bounds_the_drivers_own_waits_on_a_silent_instrument(simulator):
    import time

    sim = simulator("--mute")
    began = time.monotonic()
    with pytest.raises(zx4127.DriverError):  # the identity at open gets no answer
        zx4127.Dmm(sim.resource, options="", io_timeout_ms=300)
    assert time.monotonic() - began < 20  # well under the driver's 60 s

    answering = simulator()
    with zx4127.Dmm(answering.resource, options="", io_timeout_ms=300) as dmm:
        dmm.configure(Function.DC_VOLTS, range=10)  # Cache on: the next read sends it again, then *OPC?
        dmm.write(b"SIM:MUTE ON\n")
        began = time.monotonic()
        with pytest.raises(zx4127.IOTimeoutError):
            dmm.read()
        assert time.monotonic() - began < 20
