// The exported multimeter functions: measurements, status and events, utilities. Each runs
// the common frame and hands the work to the session; the single-function configure forms
// and ZX4127_MeasurementRead forward and take the lock through the function they call.
#include "ZX4127.h"
#include "instrument/zx4127_driver_session.hpp"
#include "nrt/call_frame.hpp"
#include "nrt/error_recording.hpp"

namespace {

using Session = zx4127::ZX4127DriverSession;

// The frame for work that needs the session object; `noObject` when none is bound.
template <typename Work>
ViStatus Run(ViSession vi, ViStatus noObject, Work&& work) {
    // Guarded is the outer call, so an exception thrown while the session is being found or locked
    // is caught too, not just one thrown by the work. noObject is a parameter because the exported
    // functions differ in the status they return when no session object is bound.
    return nrt::Guarded([&] { return nrt::WithSession<Session>(vi, noObject, work); });
}

// Read and Fetch: a null Reading is recorded under the lock, before the object is looked at.
template <typename Work>
ViStatus RunReading(ViSession vi, const char* functionName, ViReal64* reading, Work&& work) {
    // Run cannot be used here: it needs the object before the work starts, while a null Reading
    // must be reported even without one. WithLockedSession passes the pointer on so that both
    // cases can be told apart inside the lock.
    return nrt::Guarded([&] {
        return nrt::WithLockedSession<Session>(vi, [&](Session* session) -> ViStatus {
            if (reading == nullptr) return nrt::RecordNullPointer(vi, functionName, "Reading");
            // A missing object gives VI_ERROR_INV_PARAMETER here, unlike Initiate or Abort, which
            // give VI_ERROR_INV_OBJECT.
            if (session == nullptr) return VI_ERROR_INV_PARAMETER;
            return work(*session);
        });
    });
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------- measurement */

ZX4127_API ViStatus ZX4127_ConfigureMeasurement(ViSession vi, ViInt32 function, ViReal64 range, ViReal64 resolution) {
    // Range and resolution are not checked here; they go to the session as given. The configure
    // functions below end up in this call, so a change here affects them all.
    return Run(vi, VI_ERROR_INV_OBJECT,
               [&](Session& s) { return s.ConfigureMeasurement(function, range, resolution); });
}

ZX4127_API ViStatus ZX4127_DCVoltageConfigure(ViSession vi, ViReal64 range, ViInt32 resolution) {
    // The integer resolution is widened to ViReal64, which holds every 32-bit integer exactly, so
    // 5 arrives as 5.0. The call goes through the exported function, which already has the guard
    // and the frame, so neither is repeated here.
    return ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_DC_VOLTS, range, static_cast<ViReal64>(resolution));
}

ZX4127_API ViStatus ZX4127_ACVoltageConfigure(ViSession vi, ViReal64 range, ViInt32 resolution) {
    return ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_AC_VOLTS, range, static_cast<ViReal64>(resolution));
}

ZX4127_API ViStatus ZX4127_DCCurrentConfigure(ViSession vi, ViReal64 range, ViInt32 resolution) {
    return ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_DC_CURRENT, range, static_cast<ViReal64>(resolution));
}

ZX4127_API ViStatus ZX4127_ACCurrentConfigure(ViSession vi, ViReal64 range, ViInt32 resolution) {
    return ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_AC_CURRENT, range, static_cast<ViReal64>(resolution));
}

ZX4127_API ViStatus ZX4127_ResistanceConfigure(ViSession vi, ViReal64 range, ViInt32 resolution) {
    return ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_2_WIRE_RES, range, static_cast<ViReal64>(resolution));
}

ZX4127_API ViStatus ZX4127_FrequencyConfigure(ViSession vi, ViReal64 range, ViInt32 resolution) {
    return ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_FREQ, range, static_cast<ViReal64>(resolution));
}

ZX4127_API ViStatus ZX4127_TemperatureConfigure(ViSession vi) {
    // The caller supplies no range or resolution for temperature, so 0.0 is passed for both to
    // fill the common signature.
    return ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_TEMPERATURE, 0.0, 0.0);
}

ZX4127_API ViStatus ZX4127_Initiate(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.Initiate(); });
}

ZX4127_API ViStatus ZX4127_Read(ViSession vi, ViInt32 maxTime, ViReal64* reading) {
    // The session can use `reading` without testing it again, because RunReading calls the work
    // only with a non-null pointer.
    return RunReading(vi, "ZX4127_Read", reading, [&](Session& s) { return s.Read(maxTime, reading); });
}

ZX4127_API ViStatus ZX4127_MeasurementRead(ViSession vi, ViInt32 maxTime, ViReal64* reading) {
    // A null reading is recorded under the name "ZX4127_Read", not this function's own name,
    // because the check is made in the function it forwards to.
    return ZX4127_Read(vi, maxTime, reading);
}

ZX4127_API ViStatus ZX4127_Fetch(ViSession vi, ViReal64* reading) {
    // Fetch takes no time limit, unlike Read, but follows the same order of checks.
    return RunReading(vi, "ZX4127_Fetch", reading, [&](Session& s) { return s.Fetch(reading); });
}

ZX4127_API ViStatus ZX4127_Abort(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.Abort(); });
}

ZX4127_API ViStatus ZX4127_SendSoftwareTrigger(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.SendSoftwareTrigger(); });
}

/* ---------------------------------------------------------- status, events */

ZX4127_API ViStatus ZX4127_StatusClear(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.SendClearStatus(); });
}

ZX4127_API ViStatus ZX4127_StatusPreset(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.PresetStatus(); });
}

ZX4127_API ViStatus ZX4127_StatusSerialPoll(ViSession vi, ViInt32* statusByte) {
    return Run(vi, VI_ERROR_INV_PARAMETER, [&](Session& s) {
        // ReadStatusByte takes a reference, so the null test must come before the dereference. The
        // test runs once the session is found, and a null pointer returns the same status as a
        // missing object, so the caller cannot tell the two apart. Unlike a null Reading, it is
        // not recorded here.
        return statusByte == nullptr ? VI_ERROR_INV_PARAMETER : s.ReadStatusByte(*statusByte);
    });
}

ZX4127_API ViStatus ZX4127_StatusStandardEventReadEventRegister(ViSession vi, ViInt32* registerValue) {
    return Run(vi, VI_ERROR_INV_PARAMETER, [&](Session& s) {
        // The same pattern as the serial poll: the pointer is tested first, and the session then
        // writes straight into the caller's variable.
        return registerValue == nullptr ? VI_ERROR_INV_PARAMETER : s.ReadStandardEventRegister(*registerValue);
    });
}

ZX4127_API ViStatus ZX4127_StatusEnableServiceRequestEvents(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.EnableServiceRequestEvents(); });
}

ZX4127_API ViStatus ZX4127_SystemClearIO(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.ClearIO(); });
}

ZX4127_API ViStatus ZX4127_SystemPreset(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.PresetSystem(); });
}

ZX4127_API ViStatus ZX4127_SystemRegisterEventHandler(ViSession vi, ViInt32 eventType,
                                                      ZX4127_ServiceRequestCallback callback, ViAddr /*userData*/) {
    // Event type and callback are passed on as they come, a null callback included; this wrapper
    // checks neither.
    return Run(vi, VI_ERROR_INV_OBJECT, [&](Session& s) { return s.RegisterEventHandler(eventType, callback); });
}

/* ---------------------------------------------------------------- utilities */

ZX4127_API ViStatus ZX4127_reset(ViSession vi) {
    return Run(vi, VI_ERROR_INV_OBJECT, [](Session& s) { return s.ResetInstrument(); });
}

ZX4127_API ViStatus ZX4127_self_test(ViSession vi, ViInt16* result, ViChar message[256]) {
    // Both output pointers go to the session untested. A missing object gives VI_ERROR_INV_OBJECT
    // here, although the function has outputs.
    return Run(vi, VI_ERROR_INV_OBJECT, [&](Session& s) { return s.SelfTest(result, message); });
}

ZX4127_API ViStatus ZX4127_error_query(ViSession vi, ViInt32* errorCode, ViChar errorMessage[256]) {
    return Run(vi, VI_ERROR_INV_PARAMETER, [&](Session& s) {
        // Only errorCode is tested, because it is dereferenced here. errorMessage is passed on as
        // a pointer and may reach the session as null.
        return errorCode == nullptr ? VI_ERROR_INV_PARAMETER : s.ErrorQuery(*errorCode, errorMessage);
    });
}

ZX4127_API ViStatus ZX4127_viWrite(ViSession vi, ViInt64 count, ViConstBuf buffer, ViInt64* returnCount) {
    return Run(vi, VI_ERROR_INV_PARAMETER, [&](Session& s) {
        // A count of zero is an error, not an empty write that succeeds. The test precedes
        // WriteRaw, so nothing is sent and returnCount is left untouched when it fails.
        if (buffer == nullptr || count <= 0) return VI_ERROR_INV_PARAMETER;
        // returnCount is passed on as a pointer without a test, so a null one reaches WriteRaw.
        return s.WriteRaw(count, buffer, returnCount);
    });
}

}  // extern "C"
