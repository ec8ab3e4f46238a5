"""Several sessions used from several threads at once."""

import threading

import pytest

import zx4127
from zx4127 import Function

THREADS = 8
READS = 200


def run_in_threads(count, work):
    errors, barrier = [], threading.Barrier(count)

    def body(index):
        try:
            barrier.wait(timeout=10)
            work(index)
        except BaseException as error:  # reported by the main thread
            errors.append((index, error))

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []


def test_simulated_sessions_in_threads_keep_their_own_settings():
    def work(index):
        ranges = [1.0, 10.0, 100.0]
        with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
            for i in range(READS):
                dmm.configure(Function.DC_VOLTS, range=ranges[(index + i) % 3], resolution=1e-3)
                assert dmm.range == ranges[(index + i) % 3]
                dmm.read()
            # A failure in one thread is that thread's: its record says so.
            with pytest.raises(zx4127.InvalidValueError):
                dmm.configure(99)
            assert dmm.trigger_count == 1

    run_in_threads(THREADS, work)


def test_one_session_shared_by_threads_with_service_requests():
    seen = []
    lock = threading.Lock()
    with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
        def record(status_byte):
            with lock:
                seen.append(status_byte)

        dmm.on_service_request(record)
        dmm.enable_service_request_events()

        def work(index):
            for _ in range(50):
                dmm.write(b"*OPC")
                dmm.read()

        run_in_threads(4, work)
    assert seen == [64] * 200


def test_sessions_to_three_simulators_in_threads(simulator):
    sims = [simulator("--input", "dcv=%d" % (i + 1)) for i in range(3)]

    def work(index):
        with zx4127.Dmm(sims[index].resource, options="") as dmm:
            dmm.configure(Function.DC_VOLTS, range=10)
            for _ in range(20):
                assert dmm.read(timeout_ms=5000) == pytest.approx(index + 1, abs=0.01)

    run_in_threads(3, work)


def test_a_session_closed_while_another_thread_reads():
    dmm = zx4127.Dmm("SampleDMM", options="Simulate=1")
    outcomes, reading = [], threading.Event()

    def reader():
        dmm.read()
        reading.set()
        for _ in range(100000):  # ends at the close, bounded all the same
            try:
                dmm.read()
            except zx4127.InvalidSessionError as error:
                outcomes.append(type(error))
                return

    thread = threading.Thread(target=reader)
    thread.start()
    assert reading.wait(timeout=30)
    dmm.close()
    thread.join(timeout=30)
    assert not thread.is_alive()
    assert outcomes in ([zx4127.SessionClosedError], [zx4127.InvalidSessionError])
