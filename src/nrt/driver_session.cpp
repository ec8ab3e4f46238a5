/*
 * Brings a session from its constructor to an open instrument, and gives access to the state
 * gathered on the way. Initialize keeps the caller's arguments, resolves the configuration, opens
 * the resource and then checks the instrument, closing it again if a step after the resolution
 * fails. The option flags exist twice: the setters write the current set, while the initial set
 * keeps the values from the resolution. Errors are recorded on the session number, either from the
 * driver's own messages or from the text the configuration library holds.
 */
#include "nrt/driver_session.hpp"

#include "ZX4127.h"
#include "nrt/supported_models.hpp"
#include "platform/ivi_config.hpp"
#include "platform/ivi_session.hpp"

namespace nrt {

DriverSession::DriverSession(ViSession handle) : sessionHandle(handle) {}

// Runs the steps in a fixed order: configuration, open, status clearing, identity, model check,
// reset. Each needs the ones before it, as the configuration supplies the flags and the
// descriptor, and the model check needs the identity texts. The first failing step decides the
// returned status, and the result of Close is dropped.
ViStatus DriverSession::Initialize(const std::string& resourceNameArg, bool idQueryArg, bool resetArg,
                                   const std::string& optionStringArg) {
    resourceName = resourceNameArg;
    idQuery = idQueryArg;
    reset = resetArg;
    optionString = optionStringArg;

    ViStatus status = ResolveConfiguration(resourceName, optionString);
    if (status < VI_SUCCESS) return status;

    // Tested after the resolution, because the flag can come from the store or from the option
    // string, and before Open, so that a refusal leaves nothing to close.
    if (GetInterchangeCheck() && !IsInterchangeCheckSupported())
        return RecordErrorWithDetail(IVI_ERROR_BAD_OPTION_VALUE, "Interchange checking is not supported by the driver.",
                                     {"True"});

    // From here on every failure closes what Open opened, also after a partial Open.
    status = Open();
    if (status < VI_SUCCESS) {
        Close();
        return status;
    }
    // Done only when instrument status queries are enabled, and ahead of the identity query, the
    // first exchange after it.
    if (GetQueryInstrStatus()) {
        status = ClearStatus();
        if (status < VI_SUCCESS) {
            Close();
            return status;
        }
    }
    // Kept to the end of the method: a warning from the identity query is positive, passes the
    // failure test and becomes the final result. Warnings from the other steps are not returned.
    const ViStatus identityStatus =
        QueryIdentity(instrumentManufacturer, instrumentModel, instrumentSerialNumber, instrumentFirmwareRevision);
    if (identityStatus < VI_SUCCESS) {
        Close();
        return identityStatus;
    }
    // The model is checked only on request; without the ID query an instrument of an unlisted
    // model opens too. The check comes before the reset, so a refused instrument is not reset.
    if (idQuery && !IsSupportedModel()) {
        // The model comes from the instrument: it enters the description only as an argument.
        status = RecordErrorWithDetail(IVI_ERROR_ID_QUERY_FAILED, "Unrecognized model: %s", {instrumentModel});
        Close();
        return status;
    }
    if (reset) {
        status = ResetInstrument();
        if (status < VI_SUCCESS) {
            Close();
            return status;
        }
    }
    return identityStatus;
}

// The error queue is read before the wait, so a reset the instrument reports as an error returns
// at once and the operation-complete query is not sent.
ViStatus DriverSession::ResetInstrument() {
    ViStatus status = SendCommand("*RST\n");
    if (status < VI_SUCCESS) return status;
    status = CheckErrorQueue();
    if (status < VI_SUCCESS) return status;
    return WaitOperationComplete();
}

ViStatus DriverSession::Finalize() { return Close(); }
ViSession DriverSession::GetSessionHandle() const { return sessionHandle; }

bool DriverSession::GetCache() const { return current.cache; }
bool DriverSession::GetInterchangeCheck() const { return current.interchangeCheck; }
bool DriverSession::GetQueryInstrStatus() const { return current.queryInstrStatus; }
bool DriverSession::GetRangeCheck() const { return current.rangeCheck; }
bool DriverSession::GetRecordCoercions() const { return current.recordCoercions; }
bool DriverSession::GetSimulate() const { return current.simulate; }
// No setter writes these values, so a caller can compare them with the current flags to see what
// changed since the session was opened.
bool DriverSession::GetInitialCache() const { return initial.cache; }
bool DriverSession::GetInitialInterchangeCheck() const { return initial.interchangeCheck; }
bool DriverSession::GetInitialQueryInstrStatus() const { return initial.queryInstrStatus; }
bool DriverSession::GetInitialRangeCheck() const { return initial.rangeCheck; }
bool DriverSession::GetInitialRecordCoercions() const { return initial.recordCoercions; }
bool DriverSession::GetInitialSimulate() const { return initial.simulate; }
void DriverSession::SetCache(bool value) { current.cache = value; }
void DriverSession::SetInterchangeCheck(bool value) { current.interchangeCheck = value; }
void DriverSession::SetQueryInstrStatus(bool value) { current.queryInstrStatus = value; }
void DriverSession::SetRangeCheck(bool value) { current.rangeCheck = value; }
void DriverSession::SetRecordCoercions(bool value) { current.recordCoercions = value; }
void DriverSession::SetSimulate(bool value) { current.simulate = value; }

// These accessors return the member itself, not a copy. A caller can assign through the reference,
// and must not keep it beyond the life of the session object.
std::string& DriverSession::OptionString() { return optionString; }
std::string& DriverSession::ResourceName() { return resourceName; }
std::string& DriverSession::LogicalName() { return logicalName; }
std::string& DriverSession::IoResourceDescriptor() { return ioResourceDescriptor; }
std::string& DriverSession::DriverSetup() { return driverSetup; }
std::string& DriverSession::InstrumentManufacturer() { return instrumentManufacturer; }
std::string& DriverSession::InstrumentModel() { return instrumentModel; }
std::string& DriverSession::InstrumentSerialNumber() { return instrumentSerialNumber; }
std::string& DriverSession::InstrumentFirmwareRevision() { return instrumentFirmwareRevision; }

ViInt32 DriverSession::GetOpenTimeout() const { return openTimeout; }
bool DriverSession::IsInterchangeCheckSupported() const { return interchangeCheckSupported; }

const NameTable<bool>& DriverSession::InitialBooleans() const { return initialBooleans; }
const NameTable<ViInt32>& DriverSession::InitialIntegers() const { return initialIntegers; }
const NameTable<ViReal64>& DriverSession::InitialReals() const { return initialReals; }
const TextTable& DriverSession::InitialStrings() const { return initialStrings; }
const TextTable& DriverSession::InherentOptionTable() const { return inherentOptionTable; }
const TextTable& DriverSession::DriverSetupTable() const { return driverSetupTable; }
const TextTable& DriverSession::VirtualToPhysical() const { return virtualToPhysical; }

// Only the presence of the model as a key counts; the value stored under it is not looked at.
bool DriverSession::IsSupportedModel() const { return SupportedModelMap().count(instrumentModel) != 0; }

// Takes the number from the virtual GetSessionHandle, so an override in a derived session also
// decides where errors are recorded.
ViStatus DriverSession::RecordError(ViStatus code, MessageArgs args) {
    return RecordSessionError(GetSessionHandle(), code, args);
}

// The detail is a format whose placeholders are filled from the arguments. Text from outside the
// driver belongs in the arguments, where a percent sign in it is not read as a placeholder.
ViStatus DriverSession::RecordErrorWithDetail(ViStatus code, std::string_view detail, MessageArgs args) {
    return RecordSessionErrorWithDetail(GetSessionHandle(), code, detail, args);
}

// Has to run before another configuration call replaces or clears the pending error text. If the
// library supplies no text, the zeroed buffer records an empty description along with the code.
// The return value is that of the recording, which is why callers keep the original status
// themselves.
ViStatus DriverSession::RecordConfigError(ViStatus code) {
    char buffer[1024] = {};
    IviConfig_GetError(static_cast<ViInt32>(sizeof buffer), buffer);
    buffer[sizeof buffer - 1] = '\0';
    return IviSession_SetError(sessionHandle, code, buffer);
}

}  // namespace nrt
