// The multimeter session: the framework session plus the instrument state it keeps (measurement
// settings, enable registers, service-request callback, the simulated status model).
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

class ZX4127DriverSession : public nrt::DriverSession {
public:
    explicit ZX4127DriverSession(ViSession sessionHandle);
    ~ZX4127DriverSession() override;

    // Opens the resource, sets the I/O time-out and, on a serial port, the line.
    ViStatus Open() override;

    MeasurementSettings settings;
    ViUInt32 simulatedReadCount = 0;
    ViInt32 standardEventEnable = 0;
    ViInt32 serviceRequestEnable = 0;
    ViBoolean srqEventsEnabled = VI_FALSE;
    ViBoolean srqHandlerInstalled = VI_FALSE;
    // Read by the service-request handler on a VISA thread without the session lock.
    std::atomic<ZX4127_ServiceRequestCallback> srqHandler{nullptr};
    ViBoolean simulatedOpcPending = VI_FALSE;
};

}  // namespace zx4127
