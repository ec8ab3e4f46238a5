/*
 * Creates the driver's session object and opens its instrument connection: resource first, then
 * time-out and serial port, stopping at the first failure, while a simulated session touches no
 * instrument.
 */
#include "instrument/zx4127_driver_session.hpp"

#include <memory>

#include "nrt/session_lifecycle.hpp"
#include "nrt/visa_session.hpp"
#include "platform/visa.hpp"

namespace zx4127 {

ZX4127DriverSession::ZX4127DriverSession(ViSession sessionHandle) : nrt::DriverSession(sessionHandle) {}

// Releases the members only; the VISA sessions are closed by Close before destruction.
ZX4127DriverSession::~ZX4127DriverSession() = default;

ViStatus ZX4127DriverSession::Open() {
    if (!GetSimulate()) {
        const ViStatus status = OpenResource();
        if (status < VI_SUCCESS) return status;
    }
    if (GetSimulate()) return VI_SUCCESS;
    // ScopedIoTimeout later replaces this value for single reads and then restores it.
    const ViStatus status = viSetAttribute(instrument, VI_ATTR_TMO_VALUE, nrt::kIoTimeoutMs);
    if (status < VI_SUCCESS) return status;
    return nrt::ConfigureSerialPort(instrument, OptionString());
}

}  // namespace zx4127

namespace nrt {

// The caller owns the returned session, which still has to be opened.
std::unique_ptr<DriverSession> MakeDriverSession(ViSession sessionHandle) {
    return std::make_unique<zx4127::ZX4127DriverSession>(sessionHandle);
}

}  // namespace nrt
