#include "instrument/zx4127_driver_session.hpp"

#include <memory>
#include <string>

#include "nrt/session_lifecycle.hpp"
#include "nrt/text.hpp"
#include "nrt/visa_session.hpp"
#include "platform/visa.hpp"

namespace zx4127 {

ZX4127DriverSession::ZX4127DriverSession(ViSession sessionHandle) : nrt::DriverSession(sessionHandle) {}

// Releases the members only; the VISA sessions are closed by Close before destruction.
ZX4127DriverSession::~ZX4127DriverSession() = default;

ViStatus ZX4127DriverSession::Open() {
    // A bad IoTimeout fails the open before any I/O, in simulation too, as a bad option does.
    const nrt::IoTimeoutOption option = nrt::IoTimeoutFromOptions(OptionString());
    if (option.present && !option.valid) {
        return RecordErrorWithDetail(IVI_ERROR_BAD_OPTION_VALUE,
                                     "DriverSetup key '%s' has the value '%s'; it takes a time-out in milliseconds "
                                     "from %s to %s.",
                                     {nrt::PrintableExcerpt(option.key, 64), nrt::PrintableExcerpt(option.value, 64),
                                      std::to_string(nrt::kMinIoTimeoutMs), std::to_string(nrt::kMaxIoTimeoutMs)});
    }
    if (option.valid) ioTimeout = option.milliseconds;
    if (!GetSimulate()) {
        const ViStatus status = OpenResource();
        if (status < VI_SUCCESS) return status;
    }
    if (GetSimulate()) return VI_SUCCESS;
    const ViStatus status = viSetAttribute(instrument, VI_ATTR_TMO_VALUE, IoTimeout());
    if (status < VI_SUCCESS) return FromVisa(status);
    return FromVisa(nrt::ConfigureSerialPort(instrument, OptionString()));
}

}  // namespace zx4127

namespace nrt {

// The caller owns the returned session, which still has to be opened.
std::unique_ptr<DriverSession> MakeDriverSession(ViSession sessionHandle) {
    return std::make_unique<zx4127::ZX4127DriverSession>(sessionHandle);
}

}  // namespace nrt
