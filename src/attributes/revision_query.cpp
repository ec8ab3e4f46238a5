// ZX4127_revision_query: the driver revision and the instrument's firmware revision.
#include <cstddef>

#include "ZX4127.h"
#include "attributes/inherent_attributes.hpp"
#include "nrt/call_frame.hpp"
#include "nrt/driver_identity.hpp"
#include "nrt/error_recording.hpp"
#include "nrt/text.hpp"

namespace attributes {
namespace {

// Must match the [256] in the exported signature, because the buffers arrive as bare pointers and
// their real size cannot be checked.
constexpr ViInt32 kRevisionBufferSize = 256;

}  // namespace

ViStatus RevisionQuery(ViSession vi, ViChar* driverRevision, ViChar* instrumentFirmwareRevision) {
    // The lambda receives a pointer, not a reference, because the session object may be missing.
    // That lets null buffers be reported first, even when there is no object.
    return nrt::WithLockedSession<nrt::DriverSession>(vi, [&](nrt::DriverSession* session) -> ViStatus {
        // Both buffers are checked before either is written.
        if (driverRevision == nullptr) return nrt::RecordNullPointer(vi, "ZX4127_revision_query", "DriverRevision");
        if (instrumentFirmwareRevision == nullptr) {
            return nrt::RecordNullPointer(vi, "ZX4127_revision_query", "InstrumentFirmwareRevision");
        }
        if (session == nullptr) return VI_ERROR_INV_OBJECT;
        nrt::CopyToBuffer(nrt::Identity().revision, driverRevision, kRevisionBufferSize);
        // The driver revision is already written at this point, so the firmware step alone decides
        // the returned status.
        return CopyFirmwareRevision(*session, instrumentFirmwareRevision, kRevisionBufferSize);
    });
}

}  // namespace attributes
