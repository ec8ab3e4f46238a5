"""The package against the real driver in simulation: every function, errors, warnings, life cycle."""

import gc
import math
import warnings

import pytest

import zx4127
from zx4127 import Attribute, AttributeType, Function, Status, TriggerSlope, TriggerSource, _library


class RecordingLibrary:
    """Stands in for the loaded library and notes which C functions are called."""

    def __init__(self, cdll):
        self.cdll = cdll
        self.called = set()

    def __getattr__(self, name):
        self.called.add(name)
        return getattr(self.cdll, name)


def test_every_exported_function_is_reached_by_a_method(monkeypatch):
    recorder = RecordingLibrary(zx4127.load_library())
    monkeypatch.setattr(_library, "_loaded", recorder)
    with zx4127.Dmm("SampleDMM", options=None) as plain:  # ZX4127_init: the store's Simulate=1
        assert plain.simulate is True
    with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
        dmm.configure(Function.DC_VOLTS, range=10, resolution=1e-5)
        assert (dmm.function, dmm.range, dmm.resolution_absolute) == (Function.DC_VOLTS, 10.0, 1e-5)
        for configure, function in [(dmm.configure_dc_voltage, Function.DC_VOLTS),
                                    (dmm.configure_ac_voltage, Function.AC_VOLTS),
                                    (dmm.configure_dc_current, Function.DC_CURRENT),
                                    (dmm.configure_ac_current, Function.AC_CURRENT),
                                    (dmm.configure_resistance, Function.TWO_WIRE_RES),
                                    (dmm.configure_frequency, Function.FREQ)]:
            configure(range=1, resolution=5)
            assert dmm.function is function
        dmm.configure_temperature()
        assert dmm.function is Function.TEMPERATURE
        dmm.configure(Function.DC_VOLTS, range="auto")
        assert math.isfinite(dmm.read(timeout_ms=5000))
        assert math.isfinite(dmm.measurement_read(timeout_ms=5000))
        assert math.isfinite(dmm.fetch())
        dmm.configure_trigger(TriggerSource.SOFTWARE, delay=0.25, slope=TriggerSlope.NEGATIVE)
        dmm.configure_multi_point(trigger_count=2, sample_count=3)
        assert (dmm.trigger_source, dmm.trigger_delay, dmm.trigger_slope) == (
            TriggerSource.SOFTWARE, 0.25, TriggerSlope.NEGATIVE)
        assert (dmm.trigger_count, dmm.sample_count) == (2, 3)
        dmm.initiate()
        dmm.send_software_trigger()
        dmm.abort()
        dmm.clear_status()
        dmm.preset_status()
        assert 0 <= dmm.serial_poll() <= 255
        assert 0 <= dmm.read_standard_event_register() <= 255
        dmm.on_service_request(lambda status_byte: None)
        dmm.enable_service_request_events()
        dmm.clear_io()
        dmm.system_preset()
        dmm.reset()
        assert dmm.self_test() == (True, "Self test passed (simulate)")
        assert dmm.error_query() == (0, "No error")
        assert dmm.errors() == []
        assert dmm.write(b"*CLS\n") == 5
        assert dmm.revision_query() == ("1.0.0", "Sim1.0.0")
        assert dmm.error_message(Status.ZX4127_ERROR_IO_TIMEOUT) == "I/O timeout."
        assert dmm.last_error().code == 0
        assert dmm.identity() == zx4127.Identity("Vantorix", "ZX4127", "0", "Sim1.0.0", "1.0.0",
                                                 dmm.io_resource_descriptor, True)
        for attribute, info in zx4127.ATTRIBUTES.items():
            value = dmm.get_attribute(attribute)
            if info.writable and attribute is not Attribute.SIMULATE:
                dmm.set_attribute(attribute, value)
        with pytest.raises(zx4127.AttributeAccessError):
            dmm.set_attribute(Attribute.DRIVER_SETUP, "Model:ZX4127E")
    assert recorder.called >= set(_library.PROTOTYPES)


# Each attribute read through its property: the Python type follows the table.
PYTHON_TYPES = {AttributeType.BOOLEAN: bool, AttributeType.INT32: int, AttributeType.REAL64: float,
                AttributeType.STRING: str}


def test_every_attribute_is_a_typed_property(dmm):
    for attribute, info in zx4127.ATTRIBUTES.items():
        value = getattr(dmm, attribute.name.lower())
        assert type(value) is PYTHON_TYPES[info.type] or isinstance(value, info.values or ()), attribute
        assert value == dmm.get_attribute(attribute)


@pytest.mark.parametrize("name, value", [
    ("range", 100.0), ("range", -1.0), ("trigger_delay", 0.5), ("resolution_absolute", 1e-6),
    ("frequency_voltage_range", 1.0), ("sample_count", 7), ("trigger_count", 2147483647),
    ("function", Function.CAPACITANCE), ("trigger_source", TriggerSource.EXTERNAL),
    ("trigger_slope", TriggerSlope.NEGATIVE), ("cache", False), ("range_check", True),
    ("query_instrument_status", True), ("record_coercions", True),
    ("status_service_request_enable_register", 0x20), ("status_standard_event_enable_register", 0x3C),
])
def test_writable_properties_keep_the_value(dmm, name, value):
    setattr(dmm, name, value)
    assert getattr(dmm, name) == value
    assert type(getattr(dmm, name)) is type(value)


def test_enumerated_property_gives_a_code_the_enum_does_not_know_as_int(dmm):
    dmm.range_check = False
    with pytest.raises(zx4127.UnsupportedOperationError):
        dmm.configure(99)
    assert dmm.function == 99 and type(dmm.function) is int


@pytest.mark.parametrize("name, value, error", [
    ("sample_count", 2**31, OverflowError), ("sample_count", 1.5, TypeError), ("sample_count", True, TypeError),
    ("range", "10", TypeError), ("cache", 2, TypeError), ("cache", "yes", TypeError),
    ("function", None, TypeError),
])
def test_values_of_the_wrong_python_type_are_refused_before_the_driver(dmm, name, value, error):
    before = getattr(dmm, name)
    with pytest.raises(error):
        setattr(dmm, name, value)
    assert getattr(dmm, name) == before


def check_error(raised, cls, status, text, error_message=None):
    error = raised.value
    assert type(error) is cls
    assert error.status == status and error.name == status.name
    assert error.error_message == error_message
    assert text in str(error) and ("0x%08X" % (status & 0xFFFFFFFF)) in str(error)


ERRORS = [
    (lambda d: d.configure(99), zx4127.InvalidValueError, Status.ZX4127_ERROR_INVALID_VALUE, "Invalid value."),
    (lambda d: setattr(d, "sample_count", 0), zx4127.InvalidValueError, Status.ZX4127_ERROR_INVALID_VALUE,
     "Invalid value."),
    (lambda d: d.send_software_trigger(), zx4127.UnsupportedOperationError,
     Status.ZX4127_ERROR_TRIGGER_NOT_SOFTWARE, "Trigger source is not software/bus."),
    (lambda d: d.set_attribute(999, 1), zx4127.AttributeAccessError, Status.IVI_ERROR_INVALID_ATTRIBUTE,
     "attribute id not valid"),
    (lambda d: setattr(d, "instrument_model", "X"), zx4127.AttributeAccessError,
     Status.IVI_ERROR_IVI_ATTR_NOT_WRITABLE, "read-only"),
    (lambda d: d.get_attribute(Attribute.RANGE, int), zx4127.AttributeAccessError,
     Status.IVI_ERROR_TYPES_DO_NOT_MATCH, "another type"),
    (lambda d: setattr(d, "simulate", False), zx4127.AttributeAccessError,
     Status.IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE, "simulation state"),
    (lambda d: d.write(b""), zx4127.InvalidValueError, Status.VI_ERROR_INV_PARAMETER, "parameter"),
    (lambda d: d.error_message(0), zx4127.InvalidValueError, Status.IVI_ERROR_INVALID_VALUE,
     "The error code supplied is not defined by the driver."),
]


@pytest.mark.parametrize("action, cls, status, text", ERRORS)
def test_negative_statuses_raise_their_class_with_the_driver_texts(dmm, action, cls, status, text):
    with pytest.raises(cls) as raised:
        action(dmm)
    driver_text = zx4127.error_message(status)
    check_error(raised, cls, status, text, driver_text)
    assert isinstance(raised.value, zx4127.DriverError)
    # The description is the session's record of this very status when the driver keeps one,
    # else the driver's or VISA's text: never empty.
    record = dmm.last_error()
    expected = record.description if record.code == status else (driver_text or "")
    assert raised.value.description == expected or (not expected and raised.value.description)
    assert raised.value.description.strip() and text in raised.value.text


def test_error_of_a_recorded_failure_carries_the_sessions_description(dmm):
    with pytest.raises(zx4127.InvalidValueError) as raised:
        dmm.error_message(12345)
    assert raised.value.description.strip() == "The error code supplied is not defined by the driver."
    assert dmm.last_error() == (Status.IVI_ERROR_INVALID_VALUE, raised.value.description)


@pytest.mark.parametrize("resource, options, cls, status, text", [
    ("SampleDMM", "Simulate=1, Bogus=1", zx4127.OptionError, Status.IVI_ERROR_BAD_OPTION_NAME, "Unknown option 'Bogus'"),
    ("SampleDMM", "Simulate=1, InterchangeCheck=1", zx4127.OptionError, Status.IVI_ERROR_BAD_OPTION_VALUE,
     "Interchange checking is not supported by the driver."),
    ("SampleDMM", "Simulate=1, Cache=1, cache=0", zx4127.DriverError, Status.IVI_ERROR_CANNOT_RECOVER,
     "Inherent option 'cache' appears more than once."),
    ("SampleDMM", "Simulate=1, DriverSetup=Model:XYZ", zx4127.ResourceError, Status.IVI_ERROR_ID_QUERY_FAILED,
     "Unrecognized model: XYZ"),
    ("not a resource", "", zx4127.ResourceError, Status.VI_ERROR_INV_RSRC_NAME, "The resource name is malformed."),  # our VISA's text
])
def test_failed_open_raises_with_the_reason_the_driver_keeps(resource, options, cls, status, text):
    with pytest.raises(zx4127.DriverError) as raised:
        zx4127.Dmm(resource, options=options)
    assert type(raised.value) is cls and raised.value.status == status
    assert text in str(raised.value)
    assert raised.value.function == "ZX4127_InitWithOptions"
    record = zx4127.last_open_error()
    if record.code == status:
        assert raised.value.description == record.description


def test_positive_statuses_warn_and_do_not_raise(dmm, monkeypatch):
    real = dmm._cdll

    class Warning:
        def __getattr__(self, name):
            function = getattr(real, name)
            if name != "ZX4127_Fetch":
                return function
            return lambda *args: function(*args) or 0x3FFF0006  # a VISA success-with-warning code

    monkeypatch.setattr(dmm, "_cdll", Warning())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert math.isfinite(dmm.fetch())
    assert len(caught) == 1
    warning = caught[0]
    assert issubclass(warning.category, zx4127.DriverWarning)
    assert (warning.message.status, warning.message.function) == (0x3FFF0006, "ZX4127_Fetch")
    assert warning.filename == __file__  # points at the caller, not into the package


def test_a_full_string_buffer_is_no_warning(dmm, monkeypatch):
    real = dmm._cdll

    class Full:
        def __getattr__(self, name):
            function = getattr(real, name)
            if name != "ZX4127_GetAttributeViString":
                return function
            return lambda *args: function(*args) or zx4127.STRING_BUFFER_SIZE

    monkeypatch.setattr(dmm, "_cdll", Full())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert dmm.instrument_model == "ZX4127"


def test_context_manager_closes_also_on_an_exception():
    with pytest.raises(RuntimeError):
        with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
            vi = dmm.vi
            raise RuntimeError("inside")
    assert dmm.closed and dmm.vi == 0
    # The driver agrees: the number is gone.
    assert zx4127.load_library().ZX4127_close(vi) == Status.IVI_ERROR_INVALID_SESSION_HANDLE


@pytest.mark.parametrize("use", [
    lambda d: d.read(), lambda d: d.fetch(), lambda d: d.range, lambda d: setattr(d, "range", 1.0),
    lambda d: d.configure(Function.DC_VOLTS), lambda d: d.write(b"*CLS"), lambda d: d.last_error(),
    lambda d: d.on_service_request(print), lambda d: d.__enter__(),
])
def test_a_closed_session_refuses_every_call(use):
    dmm = zx4127.Dmm("SampleDMM", options="Simulate=1")
    dmm.close()
    dmm.close()  # a second close does nothing
    with pytest.raises(zx4127.SessionClosedError) as raised:
        use(dmm)
    assert isinstance(raised.value, zx4127.InvalidSessionError)
    assert raised.value.status == Status.IVI_ERROR_INVALID_SESSION_HANDLE
    assert "the session is closed" in str(raised.value)


def test_a_number_closed_behind_the_objects_back_raises_the_drivers_error():
    with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
        assert zx4127.load_library().ZX4127_close(dmm.vi) == 0
        with pytest.raises(zx4127.InvalidSessionError) as raised:
            dmm.read()
        assert type(raised.value) is zx4127.InvalidSessionError
        assert raised.value.status == Status.IVI_ERROR_INVALID_SESSION_HANDLE
        with pytest.raises(zx4127.InvalidSessionError):
            dmm.close()


def test_a_dropped_session_is_closed_with_a_resource_warning():
    dmm = zx4127.Dmm("SampleDMM", options="Simulate=1")
    vi = dmm.vi
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        del dmm
        gc.collect()
    assert any(issubclass(w.category, ResourceWarning) for w in caught)
    assert zx4127.load_library().ZX4127_close(vi) == Status.IVI_ERROR_INVALID_SESSION_HANDLE


def test_generic_attribute_access_by_id_and_type(dmm):
    dmm.set_attribute(int(Attribute.RANGE), 20.0, float)
    assert dmm.get_attribute(1250002, AttributeType.REAL64) == 20.0
    assert dmm.get_attribute(Attribute.CACHE) is True
    with pytest.raises(TypeError):
        dmm.get_attribute(Attribute.RANGE, list)
    with pytest.raises(OverflowError):
        dmm.get_attribute(2**32)
    with pytest.raises(zx4127.AttributeAccessError):
        dmm.get_attribute(4242, str)


def test_module_level_texts_need_no_session():
    assert zx4127.error_message(Status.ZX4127_ERROR_INSTRUMENT_ERROR) == "Instrument reported an error."
    # VISA's own text where the driver has none; None for a code nobody knows.
    assert zx4127.error_message(Status.VI_ERROR_TMO) == "The time-out expired before the operation completed."
    assert zx4127.error_message(-5) is None
    assert zx4127.status_name(-1073807339) == "VI_ERROR_TMO"
    assert zx4127.status_name(-5) == "0xFFFFFFFB"
    assert zx4127.error_class(Status.VI_ERROR_TMO) is zx4127.IOTimeoutError
    assert zx4127.error_class(-5) is zx4127.DriverError


def test_errors_and_warnings_keep_their_fields_through_pickle(dmm):
    import pickle

    with pytest.raises(zx4127.DriverError) as raised:
        dmm.error_message(777)
    for original in (raised.value, zx4127.SessionClosedError("ZX4127_Read"),
                     zx4127.IOTimeoutError(Status.VI_ERROR_TMO, "ZX4127_Read", None, "")):
        copy = pickle.loads(pickle.dumps(original))
        assert type(copy) is type(original) and str(copy) == str(original)
        assert (copy.status, copy.name, copy.function, copy.error_message, copy.description) == (
            original.status, original.name, original.function, original.error_message, original.description)
    warning = pickle.loads(pickle.dumps(zx4127.DriverWarning(0x3FFF0006, "ZX4127_Fetch")))
    assert (warning.status, warning.function) == (0x3FFF0006, "ZX4127_Fetch")


def test_a_status_the_header_does_not_name_is_named_and_described_by_visa(dmm, monkeypatch):
    busy = -1073807246  # 0xBFFF0072: a USB device another host holds
    real = dmm._cdll

    class Busy:
        def __getattr__(self, name):
            function = getattr(real, name)
            return (lambda *args: busy) if name == "ZX4127_Fetch" else function

    monkeypatch.setattr(dmm, "_cdll", Busy())
    with pytest.raises(zx4127.DriverError) as raised:
        dmm.fetch()
    assert raised.value.name == "VI_ERROR_RSRC_BUSY"
    assert raised.value.description == zx4127.error_message(busy) and raised.value.description
    assert str(raised.value).startswith("ZX4127_Fetch: VI_ERROR_RSRC_BUSY (0xBFFF0072): ")
    assert "no description" not in str(raised.value)
