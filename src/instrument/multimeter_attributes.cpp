// Getters and setters of the multimeter attributes. Getters answer from the stored settings
// without I/O (the serial number excepted); setters test, store, and send at once only when
// Cache is off, except the two enable registers, which always go out at once.
#include <cmath>

#include "attributes/accessor_frame.hpp"
#include "attributes/accessors.hpp"
#include "instrument/zx4127_driver_session.hpp"
#include "nrt/text.hpp"

namespace zx4127 {
namespace {

using Session = ZX4127DriverSession;

constexpr std::size_t kSerialNumberReplySize = 128;

// `read` picks the value out of the session. It is the stored value that is reported, which may
// differ from the instrument's after a failed send or while Cache holds a change back.
template <typename Value, typename Read>
ViStatus GetStored(ViSession vi, const char* getterName, Value* output, Read read) {
    return attributes::GetterFrame<Session>(vi, getterName, output, [&](Session& session) {
        *output = read(session);
        return VI_SUCCESS;
    });
}

// The common setter rule: `store` tests and stores; when Cache is off, or `alwaysSend`,
// `send` then sends the stored value. A failed send keeps the stored value.
template <typename Store, typename Send>
ViStatus StoreAndSend(ViSession vi, Store store, Send send, bool alwaysSend = false) {
    return attributes::SetterFrame<Session>(vi, [&](Session& session) {
        const ViStatus status = store(session);
        // A refused value ends here, before anything is sent; the store functions test before they
        // assign, so the old setting survives.
        if (status < VI_SUCCESS) return status;
        // With Cache on, the value waits in the session. Function, range and resolution go out at
        // the next Initiate or Read; trigger settings and the sample count wait for Initiate,
        // because Read sends only the configuration.
        if (session.GetCache() && !alwaysSend) return VI_SUCCESS;
        return send(session);
    });
}

// Function, range and resolution travel in one command, so changing one sends all three. That
// command also resets the instrument's trigger system: with Cache off, set the trigger attributes
// after these three.
ViStatus SendStoredConfiguration(Session& session) { return session.SendConfiguration(); }

// `field` is a pointer to a member of MeasurementSettings. Field and value are captured by copy
// because the returned lambda outlives this call.
template <typename Field, typename Value>
auto Assign(Field field, Value value) {
    return [field, value](Session& session) {
        session.settings.*field = value;
        return VI_SUCCESS;
    };
}

// Reals: with RangeCheck on, NaN and the infinities are refused; the instrument would refuse
// their text anyway. Finite ranges are the instrument's to judge.
template <typename Field>
auto AssignFinite(Field field, ViReal64 value) {
    return [field, value](Session& session) {
        // RangeCheck is read from the session when the setter runs. With it off, a NaN range or
        // resolution is stored, and SendConfiguration later treats it as automatic.
        if (session.GetRangeCheck() && !std::isfinite(value)) return ZX4127_ERROR_INVALID_VALUE;
        session.settings.*field = value;
        return VI_SUCCESS;
    };
}

// Counts: a value that is not positive is refused, whatever RangeCheck says.
template <typename Field>
auto AssignPositive(Field field, ViInt32 value) {
    return [field, value](Session& session) {
        // 1 is the smallest count accepted; 0 and -1 leave the stored count as it was.
        if (value <= 0) return ZX4127_ERROR_INVALID_VALUE;
        session.settings.*field = value;
        return VI_SUCCESS;
    };
}

// Fills the send step for a setting without a command, so that its setter also succeeds with Cache
// off.
ViStatus NothingToSend(Session&) { return VI_SUCCESS; }

}  // namespace

// Asks the instrument at every call and stores nothing. The unnamed string parameter, here and in
// the accessors below, is ignored.
ViStatus Get_SYSTEM_SERIAL_NUMBER(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return attributes::GetterFrame<Session>(vi, "ZX4127_get_SYSTEM_SERIAL_NUMBER", value, [&](Session& session) {
        if (session.GetSimulate()) {
            nrt::CopyToBuffer("0", value, bufferSize);
            return VI_SUCCESS;
        }
        char reply[kSerialNumberReplySize];
        const ViStatus status = session.QueryResponse("SYST:SER?\n", reply, sizeof reply);
        // On a failed query the caller's buffer is not filled from the reply.
        if (status < VI_SUCCESS) return status;
        // Exactly as received, line feed included.
        nrt::CopyToBuffer(reply, value, bufferSize);
        return VI_SUCCESS;
    });
}

// Reports the value last set, or 0 after PresetStatus; the instrument is not asked.
ViStatus Get_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(ViSession vi, ViConstString, ViInt32* value) {
    return GetStored(vi, "ZX4127_get_STATUS_SERVICE_REQUEST_ENABLE_REGISTER", value,
                     [](Session& s) { return s.serviceRequestEnable; });
}

// Sent even with Cache on, because Initiate sends only the configuration, trigger and sample
// settings and would never carry this register. The value is stored first, as ReadStatusByte tests
// bit 0x20 of it when no serial poll is available.
ViStatus Set_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(ViSession vi, ViConstString, ViInt32 value) {
    return StoreAndSend(
        vi,
        [value](Session& s) {
            s.serviceRequestEnable = value;
            return VI_SUCCESS;
        },
        [](Session& s) { return s.SendEnableRegister("*SRE", s.serviceRequestEnable); }, true);
}

ViStatus Get_STATUS_STANDARD_EVENT_ENABLE_REGISTER(ViSession vi, ViConstString, ViInt32* value) {
    return GetStored(vi, "ZX4127_get_STATUS_STANDARD_EVENT_ENABLE_REGISTER", value,
                     [](Session& s) { return s.standardEventEnable; });
}

// Sent at once for the same reason as the service-request register. ReadStatusByte's fallback
// tests bit 0x01 of the stored value to decide whether operation complete counts as a service
// request.
ViStatus Set_STATUS_STANDARD_EVENT_ENABLE_REGISTER(ViSession vi, ViConstString, ViInt32 value) {
    return StoreAndSend(
        vi,
        [value](Session& s) {
            s.standardEventEnable = value;
            return VI_SUCCESS;
        },
        [](Session& s) { return s.SendEnableRegister("*ESE", s.standardEventEnable); }, true);
}

ViStatus Get_FREQUENCY_VOLTAGE_RANGE(ViSession vi, ViConstString, ViReal64* value) {
    return GetStored(vi, "ZX4127_get_FREQUENCY_VOLTAGE_RANGE", value,
                     [](Session& s) { return s.settings.frequencyVoltageRange; });
}

// Stored and reported only: no command carries it.
ViStatus Set_FREQUENCY_VOLTAGE_RANGE(ViSession vi, ViConstString, ViReal64 value) {
    return StoreAndSend(vi, AssignFinite(&MeasurementSettings::frequencyVoltageRange, value), NothingToSend);
}

ViStatus Get_FUNCTION(ViSession vi, ViConstString, ViInt32* value) {
    return GetStored(vi, "ZX4127_get_FUNCTION", value, [](Session& s) { return s.settings.function; });
}

// The stored range and resolution are kept when the function changes: with Cache off, range 10 and
// resolution 0, switching from DC volts to 2-wire resistance sends "CONF:RES 10".
ViStatus Set_FUNCTION(ViSession vi, ViConstString, ViInt32 value) {
    return StoreAndSend(
        vi,
        [value](Session& s) {
            // With RangeCheck off any code is stored; one without a table entry is then refused by
            // SendConfiguration, which with Cache on happens only at Initiate or Read.
            if (s.GetRangeCheck() && !Session::IsValidFunction(value)) return ZX4127_ERROR_INVALID_VALUE;
            s.settings.function = value;
            return VI_SUCCESS;
        },
        SendStoredConfiguration);
}

// An automatic range reads back as the stored number, such as 0, not as the range the instrument
// has chosen.
ViStatus Get_RANGE(ViSession vi, ViConstString, ViReal64* value) {
    return GetStored(vi, "ZX4127_get_RANGE", value, [](Session& s) { return s.settings.range; });
}

// Zero and negative ranges are accepted and mean automatic.
ViStatus Set_RANGE(ViSession vi, ViConstString, ViReal64 value) {
    return StoreAndSend(vi, AssignFinite(&MeasurementSettings::range, value), SendStoredConfiguration);
}

ViStatus Get_TRIGGER_SOURCE(ViSession vi, ViConstString, ViInt32* value) {
    return GetStored(vi, "ZX4127_get_TRIGGER_SOURCE", value, [](Session& s) { return s.settings.triggerSource; });
}

ViStatus Set_TRIGGER_SOURCE(ViSession vi, ViConstString, ViInt32 value) {
    return StoreAndSend(
        vi,
        [value](Session& s) {
            // Tested whatever RangeCheck says. These are the three sources SendTriggerSource can
            // name, and SendSoftwareTrigger compares the stored one before it sends anything.
            if (value != ZX4127_VAL_IMMEDIATE && value != ZX4127_VAL_EXTERNAL && value != ZX4127_VAL_SOFTWARE_TRIG)
                return ZX4127_ERROR_INVALID_VALUE;
            s.settings.triggerSource = value;
            return VI_SUCCESS;
        },
        [](Session& s) { return s.SendTriggerSource(s.settings.triggerSource); });
}

ViStatus Get_TRIGGER_DELAY(ViSession vi, ViConstString, ViReal64* value) {
    return GetStored(vi, "ZX4127_get_TRIGGER_DELAY", value, [](Session& s) { return s.settings.triggerDelay; });
}

ViStatus Set_TRIGGER_DELAY(ViSession vi, ViConstString, ViReal64 value) {
    // A negative delay passes this test, since only NaN and the infinities are refused here.
    return StoreAndSend(vi, AssignFinite(&MeasurementSettings::triggerDelay, value),
                        [](Session& s) { return s.SendTriggerDelay(s.settings.triggerDelay); });
}

ViStatus Get_RESOLUTION_ABSOLUTE(ViSession vi, ViConstString, ViReal64* value) {
    return GetStored(vi, "ZX4127_get_RESOLUTION_ABSOLUTE", value, [](Session& s) { return s.settings.resolution; });
}

// A resolution can be set without a range: 0.001 with range 0 on DC volts is sent as "CONF:VOLT:DC
// AUTO,0.001".
ViStatus Set_RESOLUTION_ABSOLUTE(ViSession vi, ViConstString, ViReal64 value) {
    return StoreAndSend(vi, AssignFinite(&MeasurementSettings::resolution, value), SendStoredConfiguration);
}

ViStatus Get_SAMPLE_COUNT(ViSession vi, ViConstString, ViInt32* value) {
    return GetStored(vi, "ZX4127_get_SAMPLE_COUNT", value, [](Session& s) { return s.settings.sampleCount; });
}

// Above 1 the instrument answers with several comma-separated readings, of which ReadMeasurement
// returns only the first.
ViStatus Set_SAMPLE_COUNT(ViSession vi, ViConstString, ViInt32 value) {
    return StoreAndSend(vi, AssignPositive(&MeasurementSettings::sampleCount, value),
                        [](Session& s) { return s.SendSampleCount(s.settings.sampleCount); });
}

ViStatus Get_TRIGGER_COUNT(ViSession vi, ViConstString, ViInt32* value) {
    return GetStored(vi, "ZX4127_get_TRIGGER_COUNT", value, [](Session& s) { return s.settings.triggerCount; });
}

// As with the sample count, a value above 1 makes the reply a list whose first reading alone is
// returned.
ViStatus Set_TRIGGER_COUNT(ViSession vi, ViConstString, ViInt32 value) {
    return StoreAndSend(vi, AssignPositive(&MeasurementSettings::triggerCount, value),
                        [](Session& s) { return s.SendTriggerCount(s.settings.triggerCount); });
}

// The number comes back as it was set: 7 reads back as 7 although "POS" was sent for it.
ViStatus Get_TRIGGER_SLOPE(ViSession vi, ViConstString, ViInt32* value) {
    return GetStored(vi, "ZX4127_get_TRIGGER_SLOPE", value, [](Session& s) { return s.settings.triggerSlope; });
}

// Any value is stored; 1 sends "NEG", every other value "POS".
ViStatus Set_TRIGGER_SLOPE(ViSession vi, ViConstString, ViInt32 value) {
    return StoreAndSend(vi, Assign(&MeasurementSettings::triggerSlope, value),
                        [](Session& s) { return s.SendTriggerSlope(s.settings.triggerSlope); });
}

}  // namespace zx4127
