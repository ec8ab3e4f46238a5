"""Service requests from an instrument over HiSLIP and VXI-11: the callback runs on a thread of
the VISA library, with the GIL taken by ctypes, and what it raises stays in Python."""

import gc
import logging
import threading
import time

import pytest

import zx4127
from hislip_instrument import HislipInstrument
from vxi11_instrument import Vxi11Instrument

WAIT_S = 10.0


@pytest.fixture(params=["hislip", "vxi11"])
def instrument(request, monkeypatch):
    if request.param == "hislip":
        server = HislipInstrument()
    else:
        server = Vxi11Instrument()
        # Our VISA asks the portmapper on this port instead of 111 (read at each open).
        monkeypatch.setenv("ZXVISA_VXI11_PORTMAPPER_PORT", str(server.portmapper_port))
    yield server
    server.close()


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
        instrument.service_request(0x40 | 0x10)
        assert wait_for(lambda: len(calls) == 1), "no callback within %.0f s" % WAIT_S
        instrument.service_request(0x40 | 0x20)
        assert wait_for(lambda: len(calls) == 2)
    assert [status for status, _ in calls] == [0x50, 0x60]
    assert all(ident != threading.get_ident() for _, ident in calls)
    assert instrument.status_polls >= 2  # the driver read the status byte for each request


def test_an_exception_on_the_visa_thread_is_logged_and_events_go_on(instrument, caplog):
    calls = []

    def failing(status_byte):
        calls.append(status_byte)
        raise RuntimeError("fault on the event thread")

    with caplog.at_level(logging.ERROR, logger="zx4127"):
        with zx4127.Dmm(instrument.resource, options="") as dmm:
            dmm.on_service_request(failing)
            instrument.service_request(0x40)
            assert wait_for(lambda: len(calls) == 1)
            instrument.service_request(0x41)
            assert wait_for(lambda: len(calls) == 2)
            assert dmm.instrument_model == "ZX4127"  # the session still works
    assert calls == [0x40, 0x41]
    assert wait_for(lambda: sum("fault on the event thread" in (r.exc_text or "") for r in caplog.records) == 2)
