"""Service-request callbacks: kept alive, called with the status byte, exceptions logged not passed on."""

import gc
import logging
import threading

import pytest

import zx4127


def raise_event(dmm):
    # In simulation, "*OPC" written through the driver raises the operation-complete event.
    dmm.write(b"*OPC")


def test_the_callback_gets_the_status_byte_once_events_are_enabled(dmm):
    seen = []
    dmm.on_service_request(lambda status_byte: seen.append((status_byte, threading.get_ident())))
    raise_event(dmm)
    assert seen == []
    dmm.enable_service_request_events()
    raise_event(dmm)
    raise_event(dmm)
    assert seen == [(64, threading.get_ident())] * 2


def test_the_callback_stays_alive_without_other_references(dmm):
    seen = []

    def make():
        return lambda status_byte: seen.append(status_byte)

    dmm.on_service_request(make())
    gc.collect()
    dmm.enable_service_request_events()
    raise_event(dmm)
    assert seen == [64]


def test_a_later_registration_replaces_the_callback(dmm):
    first, second = [], []
    dmm.on_service_request(first.append)
    dmm.enable_service_request_events()
    dmm.on_service_request(second.append)
    raise_event(dmm)
    assert (first, second) == ([], [64])


def test_an_exception_in_the_callback_is_logged_and_never_reaches_the_caller(dmm, caplog):
    calls = []

    def failing(status_byte):
        calls.append(status_byte)
        raise ValueError("callback fault %d" % status_byte)

    dmm.on_service_request(failing)
    dmm.enable_service_request_events()
    with caplog.at_level(logging.ERROR, logger="zx4127"):
        assert dmm.write(b"*OPC") == 4
        raise_event(dmm)
    assert calls == [64, 64]
    records = [r for r in caplog.records if r.name == "zx4127"]
    assert len(records) == 2
    assert "callback fault 64" in records[0].exc_text and "raised" in records[0].getMessage()
    # The session goes on working after it.
    assert dmm.serial_poll() >= 0


def test_the_callback_may_call_the_driver_on_the_same_session(dmm):
    polled = []
    dmm.on_service_request(lambda status_byte: polled.append((status_byte, dmm.serial_poll(), dmm.read())))
    dmm.enable_service_request_events()
    raise_event(dmm)
    assert len(polled) == 1 and polled[0][0] == 64


def test_registration_checks_the_callable(dmm):
    with pytest.raises(TypeError):
        dmm.on_service_request(None)
    with pytest.raises(TypeError):
        dmm.on_service_request(42)


def test_several_sessions_keep_their_own_callbacks():
    with zx4127.Dmm("SampleDMM", options="Simulate=1") as a, zx4127.Dmm("SampleDMM", options="Simulate=1") as b:
        seen = []
        a.on_service_request(lambda s: seen.append("a"))
        b.on_service_request(lambda s: seen.append("b"))
        a.enable_service_request_events()
        b.enable_service_request_events()
        raise_event(b)
        raise_event(a)
        assert seen == ["b", "a"]
