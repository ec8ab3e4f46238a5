// The multimeter session: the framework session plus the instrument state it keeps (measurement
// settings, enable registers, service-request callback, the simulated status model), and the
// operations that turn that state into SCPI traffic. Every operation runs with the session lock
// held by the exported function or attribute accessor that called it.
#pragma once

#include <atomic>
#include <string>

#include "ZX4127.h"
#include "nrt/driver_session.hpp"

namespace zx4127 {

struct MeasurementSettings {
    ViInt32 function = ZX4127_VAL_DC_VOLTS;
    ViReal64 range = 10.0;
    ViReal64 resolution = 0.00001;
    ViInt32 triggerSource = ZX4127_VAL_IMMEDIATE;
    ViReal64 triggerDelay = 0.0;
    ViInt32 triggerSlope = ZX4127_VAL_POSITIVE;
    ViInt32 sampleCount = 1;
    ViInt32 triggerCount = 1;
    ViReal64 frequencyVoltageRange = 10.0;
};

// Every call writes into its session object (the simulated reading count, the VISA layer's
// state): each object starts on a cache line of its own and fills whole lines, so sessions
// allocated side by side and used by different threads do not share one.
class alignas(64) ZX4127DriverSession : public nrt::DriverSession {
public:
    explicit ZX4127DriverSession(ViSession sessionHandle);
    ~ZX4127DriverSession() override;

    // Opens the resource, sets the I/O time-out and, on a serial port, the line.
    ViStatus Open() override;

    // Measurement settings and their commands (measurement_settings.cpp).
    static bool IsValidFunction(ViInt32 function);
    ViStatus SendConfiguration(ViInt32 function, ViReal64 range, ViReal64 resolution);
    ViStatus SendConfiguration();  // the stored function, range and resolution
    ViStatus SendTriggerSource(ViInt32 source);
    ViStatus SendTriggerDelay(ViReal64 seconds);
    ViStatus SendTriggerSlope(ViInt32 slope);
    ViStatus SendSampleCount(ViInt32 count);
    ViStatus SendTriggerCount(ViInt32 count);
    ViStatus SendEnableRegister(const char* registerName, ViInt32 value);
    ViReal64 NextSimulatedReading();

    // Measurements (measurement.cpp).
    ViStatus ConfigureMeasurement(ViInt32 function, ViReal64 range, ViReal64 resolution);
    ViStatus Initiate();
    ViStatus Read(ViInt32 maxTimeMs, ViReal64* reading);
    ViStatus Fetch(ViReal64* reading);
    ViStatus ReadMeasurement(const char* query, ViReal64* reading);
    ViStatus Abort();
    ViStatus SendSoftwareTrigger();

    // Status and events (status_events.cpp).
    ViStatus SendClearStatus();
    ViStatus PresetStatus();
    ViStatus ReadStatusByte(ViInt32& statusByte);
    ViStatus ReadStandardEventRegister(ViInt32& registerValue);
    ViStatus EnableServiceRequestEvents();
    ViStatus ClearIO();
    ViStatus PresetSystem();
    ViStatus RegisterEventHandler(ViInt32 eventType, ZX4127_ServiceRequestCallback callback);
    // The VISA handler of service requests; the user handle is the session object. Runs on a
    // VISA thread and takes no lock.
    static ViStatus ServiceRequestForwarder(ViSession instrumentSession, ViEventType eventType, ViEvent event,
                                            ViAddr userHandle);

    // Utilities (utilities.cpp); the reset is the framework's, and keeps the stored settings.
    using nrt::DriverSession::ResetInstrument;
    ViStatus SelfTest(ViInt16* result, ViChar* message);
    ViStatus ErrorQuery(ViInt32& errorCode, ViChar* message);
    ViStatus WriteRaw(ViInt64 count, ViConstBuf buffer, ViInt64* returnCount);

    MeasurementSettings settings;
    ViUInt32 simulatedReadCount = 0;
    ViInt32 standardEventEnable = 0;
    ViInt32 serviceRequestEnable = 0;
    ViBoolean srqEventsEnabled = VI_FALSE;
    ViBoolean srqHandlerInstalled = VI_FALSE;
    // Read by the service-request handler on a VISA thread without the session lock.
    std::atomic<ZX4127_ServiceRequestCallback> srqHandler{nullptr};
    ViBoolean simulatedOpcPending = VI_FALSE;

private:
    ViStatus ReadWithTimeout(const char* query, ViUInt32 timeoutMs, ViReal64* reading);
};

// strtol semantics, base 10, kept to the 32-bit range in both builds.
ViInt32 ParseInt32C(const char* text);

}  // namespace zx4127
