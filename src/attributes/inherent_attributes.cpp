// The getters and setters of the 20 inherent attributes: the session options, the session's
// configuration and identity texts, and the driver's constant identity.
#include "attributes/inherent_attributes.hpp"

#include <string>

#include "ZX4127.h"
#include "attributes/accessor_frame.hpp"
#include "attributes/accessors.hpp"
#include "nrt/driver_identity.hpp"
#include "nrt/error_recording.hpp"
#include "nrt/supported_models.hpp"
#include "nrt/text.hpp"

namespace attributes {
namespace {

using Session = nrt::DriverSession;
using FlagGetter = bool (Session::*)() const;
using FlagSetter = void (Session::*)(bool);

// The one behavioural difference between the two widths of the library.
#if defined(ZX4127_BUILD_32BIT)
constexpr std::string_view kBuildSuffix = "";
#else
// The leading space separates the suffix from the description, giving "ZX4127 IVI-C DMM Class
// Driver [Compiled for 64-bit]".
constexpr std::string_view kBuildSuffix = " [Compiled for 64-bit]";
#endif

// The comma goes in before each name once the text is non-empty, so there is none at the front or
// the end. Names "A" and "B" give "A,B", in the order the model map iterates and without a space
// after the comma.
std::string BuildSupportedModelsText() {
    std::string text;
    for (const auto& model : nrt::SupportedModelMap()) {
        if (!text.empty()) text.push_back(',');
        text.append(model.first);
    }
    return text;
}

// One body serves the boolean options, with the member function to read passed as a pointer. The
// lambda writes through value without a null check of its own, so a null has to be stopped before
// the lambda runs. The bool is mapped explicitly, so callers see exactly VI_TRUE or VI_FALSE.
ViStatus GetFlag(ViSession vi, const char* getterName, ViBoolean* value, FlagGetter flag) {
    return GetterFrame<Session>(vi, getterName, value, [&](Session& session) -> ViStatus {
        *value = (session.*flag)() ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    });
}

// Only VI_TRUE switches the option on. Any other value, such as 2, stores false and still returns
// VI_SUCCESS.
ViStatus SetFlag(ViSession vi, ViBoolean value, FlagSetter flag) {
    return SetterFrame<Session>(vi, [&](Session& session) -> ViStatus {
        (session.*flag)(value == VI_TRUE);
        return VI_SUCCESS;
    });
}

// `text` yields the value from the session; the copy is cut to the buffer.
template <typename Text>
ViStatus GetText(ViSession vi, const char* getterName, ViInt32 bufferSize, ViChar* value, Text&& text) {
    return GetterFrame<Session>(vi, getterName, value, [&](Session& session) -> ViStatus {
        // The copy is made inside the frame because `text` may yield a reference into the session.
        // Carrying that reference out of the lambda would let it be read after the session could
        // have changed. The function returns VI_SUCCESS even when the text had to be cut.
        nrt::CopyToBuffer(text(session), value, bufferSize);
        return VI_SUCCESS;
    });
}

// For values that do not depend on the session (the frame still checks the number).
ViStatus GetConstantText(ViSession vi, const char* getterName, ViInt32 bufferSize, ViChar* value,
                         std::string_view text) {
    // The view is captured by value, but the characters it points to are not copied, so they must
    // outlive the call. The callers pass constant identity fields or the static text behind
    // DriverDescription.
    return GetText(vi, getterName, bufferSize, value, [text](Session&) { return text; });
}

// The caller evaluates the constant before the frame starts, so it must not depend on the session.
ViStatus GetConstantInt32(ViSession vi, const char* getterName, ViInt32* value, ViInt32 constant) {
    return GetterFrame<Session>(vi, getterName, value, [&](Session&) -> ViStatus {
        *value = constant;
        return VI_SUCCESS;
    });
}

}  // namespace

std::string_view DriverDescription() {
    // The joined string is static because the function returns a view: a view of a local string
    // would dangle as soon as the function returned. It is built on the first call and reused
    // afterwards.
    static const std::string description = std::string(nrt::Identity().description) + std::string(kBuildSuffix);
    return description;
}

const std::string& SupportedModelsText() {
    // Thread-safe one-time construction: a second first reader waits for the first.
    static const std::string text = BuildSupportedModelsText();
    return text;
}

// The caller supplies the session and must keep it locked, since this function takes no lock
// itself. Both the attribute getter and RevisionQuery use it, so they report the same text for the
// same session state and buffer size.
ViStatus CopyFirmwareRevision(Session& session, ViChar* buffer, ViInt32 size) {
    // The current simulation flag decides, not the one the session was opened with. Switching
    // simulation on at run time therefore changes the reported revision.
    if (!session.GetSimulate()) {
        nrt::CopyToBuffer(session.InstrumentFirmwareRevision(), buffer, size);
        return VI_SUCCESS;
    }
    // The revision is cut to the buffer first, then "Sim" and the cut revision are cut again,
    // so a 4-byte buffer ends up with "Sim".
    if (buffer == nullptr || size <= 0) return VI_SUCCESS;
    // One byte is kept for the terminator. The check above guarantees size is at least 1; with 0
    // the subtraction would wrap round to the largest size_t.
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    // substr stops at the end of the text, so a large room is harmless. With size 256, room is
    // 255, all of "1.0.0" is kept and the result is "Sim1.0.0". With size 6, room is 5 and
    // "Sim1.0.0" is then cut to "Sim1.".
    const std::string revision(nrt::Identity().revision.substr(0, room));
    nrt::CopyToBuffer("Sim" + revision, buffer, size);
    return VI_SUCCESS;
}

}  // namespace attributes

namespace zx4127 {

using attributes::GetConstantInt32;
using attributes::GetConstantText;
using attributes::GetFlag;
using attributes::GetText;
using attributes::Session;
using attributes::SetFlag;
using attributes::SetterFrame;

// ---------------------------------------------------------------- session options

ViStatus Get_RANGE_CHECK(ViSession vi, ViConstString, ViBoolean* value) {
    // The unnamed second parameter is the channel name. These attributes belong to the whole
    // session, so it is ignored throughout this group of accessors.
    return GetFlag(vi, "ZX4127_get_RANGE_CHECK", value, &Session::GetRangeCheck);
}
ViStatus Set_RANGE_CHECK(ViSession vi, ViConstString, ViBoolean value) {
    return SetFlag(vi, value, &Session::SetRangeCheck);
}

ViStatus Get_QUERY_INSTRUMENT_STATUS(ViSession vi, ViConstString, ViBoolean* value) {
    return GetFlag(vi, "ZX4127_get_QUERY_INSTRUMENT_STATUS", value, &Session::GetQueryInstrStatus);
}
ViStatus Set_QUERY_INSTRUMENT_STATUS(ViSession vi, ViConstString, ViBoolean value) {
    return SetFlag(vi, value, &Session::SetQueryInstrStatus);
}

ViStatus Get_CACHE(ViSession vi, ViConstString, ViBoolean* value) {
    return GetFlag(vi, "ZX4127_get_CACHE", value, &Session::GetCache);
}
ViStatus Set_CACHE(ViSession vi, ViConstString, ViBoolean value) { return SetFlag(vi, value, &Session::SetCache); }

ViStatus Get_SIMULATE(ViSession vi, ViConstString, ViBoolean* value) {
    return GetFlag(vi, "ZX4127_get_SIMULATE", value, &Session::GetSimulate);
}
// SetFlag is not used here because the change can be refused, and the test and the store must
// happen within the same frame.
ViStatus Set_SIMULATE(ViSession vi, ViConstString, ViBoolean value) {
    return SetterFrame<Session>(vi, [&](Session& session) -> ViStatus {
        // Every value but VI_TRUE asks for simulation off, so a session opened simulating
        // refuses them all: it keeps simulating whatever value arrives.
        const bool simulate = value == VI_TRUE;
        // The limit depends on how the session was opened. One opened with simulation off may
        // switch it on and off again; one opened with it on accepts VI_TRUE alone.
        if (session.GetInitialSimulate() && !simulate) {
            return nrt::RecordSessionError(vi, IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE);
        }
        // Reached only after the test above has passed, so a refused request leaves the flag as it
        // was.
        session.SetSimulate(simulate);
        return VI_SUCCESS;
    });
}

ViStatus Get_RECORD_COERCIONS(ViSession vi, ViConstString, ViBoolean* value) {
    return GetFlag(vi, "ZX4127_get_RECORD_COERCIONS", value, &Session::GetRecordCoercions);
}
ViStatus Set_RECORD_COERCIONS(ViSession vi, ViConstString, ViBoolean value) {
    return SetFlag(vi, value, &Session::SetRecordCoercions);
}

ViStatus Get_INTERCHANGE_CHECK(ViSession vi, ViConstString, ViBoolean* value) {
    return GetFlag(vi, "ZX4127_get_INTERCHANGE_CHECK", value, &Session::GetInterchangeCheck);
}
ViStatus Set_INTERCHANGE_CHECK(ViSession vi, ViConstString, ViBoolean value) {
    return SetterFrame<Session>(vi, [&](Session& session) -> ViStatus {
        // Only switching on needs support. VI_FALSE is accepted on a session without interchange
        // checking, so a caller may turn the option off unconditionally.
        if (value == VI_TRUE && !session.IsInterchangeCheckSupported()) {
            return nrt::RecordSessionErrorWithDetail(vi, IVI_ERROR_VALUE_NOT_SUPPORTED,
                                                     "Interchange checking is not supported by the driver.",
                                                     {"True", "AttributeValue", "SetAttributeViBoolean"});
        }
        // A value that is neither VI_TRUE nor VI_FALSE gets past the test above and is stored as
        // false, as SetFlag would do.
        session.SetInterchangeCheck(value == VI_TRUE);
        return VI_SUCCESS;
    });
}

// ---------------------------------------------------------------- session texts

ViStatus Get_DRIVER_SETUP(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    // The spelled-out reference return type keeps the lambda from copying the session's string.
    // With a deduced type it would return a new std::string on each read.
    return GetText(vi, "ZX4127_get_DRIVER_SETUP", bufferSize, value,
                   [](Session& s) -> const std::string& { return s.DriverSetup(); });
}

ViStatus Get_IO_RESOURCE_DESCRIPTOR(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return GetText(vi, "ZX4127_get_IO_RESOURCE_DESCRIPTOR", bufferSize, value,
                   [](Session& s) -> const std::string& { return s.IoResourceDescriptor(); });
}

ViStatus Get_LOGICAL_NAME(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return GetText(vi, "ZX4127_get_LOGICAL_NAME", bufferSize, value,
                   [](Session& s) -> const std::string& { return s.LogicalName(); });
}

ViStatus Get_INSTRUMENT_FIRMWARE_REVISION(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    // GetText does not fit here because CopyFirmwareRevision fills the buffer itself and returns a
    // status. The frame is therefore used directly, and that status becomes the result.
    return attributes::GetterFrame<Session>(
        vi, "ZX4127_get_INSTRUMENT_FIRMWARE_REVISION", value,
        [&](Session& session) { return attributes::CopyFirmwareRevision(session, value, bufferSize); });
}

ViStatus Get_INSTRUMENT_MANUFACTURER(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    // The explicit string_view return type gives both branches a common type, so neither text is
    // copied before it reaches the buffer.
    return GetText(vi, "ZX4127_get_INSTRUMENT_MANUFACTURER", bufferSize, value, [](Session& s) -> std::string_view {
        // While simulating, the driver's own vendor text is reported as the manufacturer instead
        // of the one the session holds.
        if (s.GetSimulate()) return nrt::Identity().vendor;
        return s.InstrumentManufacturer();
    });
}

// Unlike the manufacturer, the model has no branch for simulation: the session's model text is
// reported in both modes.
ViStatus Get_INSTRUMENT_MODEL(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return GetText(vi, "ZX4127_get_INSTRUMENT_MODEL", bufferSize, value,
                   [](Session& s) -> const std::string& { return s.InstrumentModel(); });
}

// ---------------------------------------------------------------- driver identity

ViStatus Get_SPECIFIC_DRIVER_PREFIX(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return GetConstantText(vi, "ZX4127_get_SPECIFIC_DRIVER_PREFIX", bufferSize, value, nrt::Identity().prefix);
}

ViStatus Get_SUPPORTED_INSTRUMENT_MODELS(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    // The lambda delays SupportedModelsText until the frame runs it, so the list is not built for
    // a call that never gets that far.
    return GetText(vi, "ZX4127_get_SUPPORTED_INSTRUMENT_MODELS", bufferSize, value,
                   [](Session&) -> const std::string& { return attributes::SupportedModelsText(); });
}

ViStatus Get_GROUP_CAPABILITIES(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return GetConstantText(vi, "ZX4127_get_GROUP_CAPABILITIES", bufferSize, value, nrt::Identity().groupCapabilities);
}

ViStatus Get_SPECIFIC_DRIVER_VENDOR(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    return GetConstantText(vi, "ZX4127_get_SPECIFIC_DRIVER_VENDOR", bufferSize, value, nrt::Identity().vendor);
}

ViStatus Get_SPECIFIC_DRIVER_DESCRIPTION(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    // This is the description with the build suffix, so 32-bit and 64-bit libraries report
    // different texts. Identity().description alone would lose that.
    return GetConstantText(vi, "ZX4127_get_SPECIFIC_DRIVER_DESCRIPTION", bufferSize, value,
                           attributes::DriverDescription());
}

ViStatus Get_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION(ViSession vi, ViConstString, ViInt32* value) {
    // Together with the minor version this reports the class specification as 4 and 1, two
    // separate integers.
    return GetConstantInt32(vi, "ZX4127_get_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION", value,
                            nrt::Identity().classSpecMajorVersion);
}

ViStatus Get_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION(ViSession vi, ViConstString, ViInt32* value) {
    return GetConstantInt32(vi, "ZX4127_get_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION", value,
                            nrt::Identity().classSpecMinorVersion);
}

ViStatus Get_SPECIFIC_DRIVER_REVISION(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) {
    // The plain driver revision, "1.0.0", with no "Sim" prefix while simulating. The prefix
    // belongs to the firmware revision.
    return GetConstantText(vi, "ZX4127_get_SPECIFIC_DRIVER_REVISION", bufferSize, value, nrt::Identity().revision);
}

}  // namespace zx4127
