// The exported attribute functions and ZX4127_revision_query: each guards against anything
// escaping and delegates to the attribute layer.
#include "ZX4127.h"
#include "attributes/attribute_access.hpp"
#include "attributes/inherent_attributes.hpp"
#include "nrt/call_frame.hpp"

extern "C" {

// The wrapper looks at none of its arguments. A null attributeValue, an unknown id or a bad
// session passes through as it comes, and the status of the inner call is returned.
ZX4127_API ViStatus ZX4127_GetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViBoolean* attributeValue) {
    return nrt::Guarded([&] { return attributes::GetBoolean(vi, channelName, attributeId, attributeValue); });
}

// The value type is fixed by the function called, not by the id. Whether attributeId really names
// a ViInt32 attribute is settled below, where the id is looked up.
ZX4127_API ViStatus ZX4127_GetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                               ViInt32* attributeValue) {
    return nrt::Guarded([&] { return attributes::GetInt32(vi, channelName, attributeId, attributeValue); });
}

ZX4127_API ViStatus ZX4127_GetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViReal64* attributeValue) {
    return nrt::Guarded([&] { return attributes::GetReal64(vi, channelName, attributeId, attributeValue); });
}

// bufferSize is forwarded as given, zero and negative values included, because the string-buffer
// rules belong to the attribute layer. Clamping it here would hide the caller's size from those
// rules.
ZX4127_API ViStatus ZX4127_GetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViInt32 bufferSize, ViChar attributeValue[]) {
    return nrt::Guarded(
        [&] { return attributes::GetString(vi, channelName, attributeId, bufferSize, attributeValue); });
}

// The ViBoolean is not normalised to VI_TRUE or VI_FALSE here, so a value such as 2 is handed on
// unchanged. The inherent setters compare with VI_TRUE and therefore treat 2 as false.
ZX4127_API ViStatus ZX4127_SetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViBoolean attributeValue) {
    return nrt::Guarded([&] { return attributes::SetBoolean(vi, channelName, attributeId, attributeValue); });
}

ZX4127_API ViStatus ZX4127_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                               ViInt32 attributeValue) {
    return nrt::Guarded([&] { return attributes::SetInt32(vi, channelName, attributeId, attributeValue); });
}

ZX4127_API ViStatus ZX4127_SetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViReal64 attributeValue) {
    return nrt::Guarded([&] { return attributes::SetReal64(vi, channelName, attributeId, attributeValue); });
}

// No length travels with the text, so the caller must pass a null-terminated string.
ZX4127_API ViStatus ZX4127_SetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViConstString attributeValue) {
    return nrt::Guarded([&] { return attributes::SetString(vi, channelName, attributeId, attributeValue); });
}

// The [256] in the signature is documentation for the caller: array parameters decay to pointers,
// so the compiler enforces no size. RevisionQuery passes 256 as the size of both buffers, and a
// shorter one could be overrun.
ZX4127_API ViStatus ZX4127_revision_query(ViSession vi, ViChar driverRevision[256],
                                          ViChar instrumentFirmwareRevision[256]) {
    return nrt::Guarded([&] { return attributes::RevisionQuery(vi, driverRevision, instrumentFirmwareRevision); });
}

}  // extern "C"
