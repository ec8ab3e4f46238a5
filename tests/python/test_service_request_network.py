"""Service requests from the simulator over HiSLIP and VXI-11: the callback runs on a thread of
the VISA library, with the GIL taken by ctypes, and what it raises stays in Python."""

import gc
import logging
import threading
import time

import pytest

import zx4127

WAIT_S = 10.0
ASK_FOR_SERVICE = b"*CLS;*ESE 1;*SRE 32;*OPC"  # the event summary (0x20) raises the request (0x40)
ASK_AGAIN = b"*CLS;*OPC"  # the summary falls and rises again


@pytest.fixture(params=["hislip", "vxi11"])
def instrument(request, simulator, monkeypatch):
    if request.param == "hislip":
        sim = simulator("--hislip", "0", "--serial", "SN-HS1", "--firmware", "3.1.4")
        sim.resource = "TCPIP::127.0.0.1::hislip0,%s::INSTR" % sim.announced["HISLIP"]
    else:
        sim = simulator("--vxi11", "--portmap-port", "0", "--serial", "SN-HS1", "--firmware", "3.1.4")
        sim.resource = "TCPIP::127.0.0.1::inst0::INSTR"
        # Our VISA asks the portmapper on this port instead of 111 (read at each open).
        monkeypatch.setenv("ZXVISA_VXI11_PORTMAPPER_PORT", sim.announced["PORTMAP"])
    return sim


def wait_for(condition):
    deadline = time.monotonic() + WAIT_S
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.005)
    return condition()


def test_identity(instrument):
    with zx4127.Dmm(instrument.resource, id_query=True, options="") as dmm:
        assert (dmm.instrument_model, dmm.system_serial_number.strip()) == ("ZX4127", "SN-HS1")
        assert dmm.revision_query().firmware == "3.1.4"


def test_the_callback_runs_on_the_visa_thread_with_the_status_byte(instrument):
    calls = []
    with zx4127.Dmm(instrument.resource, options="") as dmm:
        dmm.on_service_request(lambda status_byte: calls.append((status_byte, threading.get_ident())))
        gc.collect()  # the package holds the only reference to the ctypes callback
        dmm.enable_service_request_events()
        dmm.write(ASK_FOR_SERVICE)
        assert wait_for(lambda: len(calls) == 1), "no callback within %.0f s" % WAIT_S
        # An error in the queue (0x04) by the time the second request is polled (the simulator
        # takes the whole message before the next request): the status byte is the one the
        # driver read from the instrument for that request.
        dmm.write(b"*CLS;*OPC;NO:SUCH:COMMand")
        assert wait_for(lambda: len(calls) == 2)
    assert [status for status, _ in calls] == [0x60, 0x64]
    assert all(ident != threading.get_ident() for _, ident in calls)


def test_an_exception_on_the_visa_thread_is_logged_and_events_go_on(instrument, caplog):
    calls = []

    def failing(status_byte):
        calls.append(status_byte)
        raise RuntimeError("fault on the event thread")

    with caplog.at_level(logging.ERROR, logger="zx4127"):
        with zx4127.Dmm(instrument.resource, options="") as dmm:
            dmm.on_service_request(failing)
            dmm.write(ASK_FOR_SERVICE)
            assert wait_for(lambda: len(calls) == 1)
            dmm.write(ASK_AGAIN)
            assert wait_for(lambda: len(calls) == 2)
            assert dmm.instrument_model == "ZX4127"  # the session still works
    assert calls == [0x60, 0x60]
    assert wait_for(lambda: sum("fault on the event thread" in (r.exc_text or "") for r in caplog.records) == 2)
