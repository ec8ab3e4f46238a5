// The instrument's IEEE 488.2 status, service-request events and the caller's callback. In
// simulation a single pending operation-complete event stands in for the status system.
#include "instrument/zx4127_driver_session.hpp"
#include "nrt/session_registry.hpp"
#include "platform/visa.hpp"

namespace zx4127 {
namespace {

constexpr std::size_t kEventStatusReplySize = 32;
constexpr ViInt32 kRequestServiceBit = 0x40;
constexpr ViInt32 kEventStatusSummaryBit = 0x20;
constexpr long kOperationCompleteBit = 0x01;

}  // namespace

ViStatus ZX4127DriverSession::SendClearStatus() {
    simulatedOpcPending = VI_FALSE;
    return SendCommand("*CLS\n");
}

ViStatus ZX4127DriverSession::PresetStatus() {
    // Cleared before anything is sent, so they stay 0 when sending fails.
    standardEventEnable = 0;
    serviceRequestEnable = 0;
    simulatedOpcPending = VI_FALSE;
    if (GetSimulate()) return VI_SUCCESS;
    const ViStatus status = SendCommand("*PSC\n");
    if (status < VI_SUCCESS) return status;
    return SendClearStatus();
}

ViStatus ZX4127DriverSession::ReadStatusByte(ViInt32& statusByte) {
    if (GetSimulate()) {
        statusByte = simulatedOpcPending ? kRequestServiceBit : 0;
        return VI_SUCCESS;
    }
    if (Instrument() == 0) return VI_ERROR_INV_OBJECT;
    ViUInt16 stb = 0;
    if (viReadSTB(Instrument(), &stb) >= VI_SUCCESS) {
        statusByte = static_cast<ViInt32>(stb);
        return VI_SUCCESS;
    }
    // No serial poll on this resource: derive the summary bits from the event register and
    // the enable values last written.
    char reply[kEventStatusReplySize];
    const ViStatus status = QueryResponse("*ESR?\n", reply, sizeof reply);
    if (status < VI_SUCCESS) return status;
    const long events = ParseInt32C(reply);
    ViInt32 derived = 0;
    if ((events & kOperationCompleteBit) != 0) {
        if ((serviceRequestEnable & kEventStatusSummaryBit) != 0) derived = kEventStatusSummaryBit;
        if ((standardEventEnable & kOperationCompleteBit) != 0) derived |= kRequestServiceBit;
    }
    statusByte = derived;
    return VI_SUCCESS;
}

ViStatus ZX4127DriverSession::ReadStandardEventRegister(ViInt32& registerValue) {
    if (GetSimulate()) {
        registerValue = simulatedOpcPending ? 1 : 0;
        simulatedOpcPending = VI_FALSE;
        return VI_SUCCESS;
    }
    char reply[kEventStatusReplySize];
    const ViStatus status = QueryResponse("*ESR?\n", reply, sizeof reply);
    if (status < VI_SUCCESS) return status;
    registerValue = ParseInt32C(reply);
    return VI_SUCCESS;
}

ViStatus ZX4127DriverSession::EnableServiceRequestEvents() {
    if (GetSimulate()) {
        srqEventsEnabled = VI_TRUE;
        return VI_SUCCESS;
    }
    if (Instrument() == 0) return VI_ERROR_INV_OBJECT;
    if (IsSerialInterface()) return VI_ERROR_NSUP_OPER;
    if (srqEventsEnabled) return VI_SUCCESS;
    // Stays set when enabling fails, so a repeated call does not ask VISA again.
    srqEventsEnabled = VI_TRUE;
    if (srqHandlerInstalled) return VI_SUCCESS;
    return FromVisa(viEnableEvent(Instrument(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
}

ViStatus ZX4127DriverSession::ClearIO() {
    if (GetSimulate()) return VI_SUCCESS;
    if (Instrument() == 0) return VI_ERROR_INV_OBJECT;
    return FromVisa(viClear(Instrument()));
}

ViStatus ZX4127DriverSession::PresetSystem() { return ResetInstrument(); }

ViStatus ZX4127DriverSession::RegisterEventHandler(ViInt32 eventType, ZX4127_ServiceRequestCallback callback) {
    if (eventType != ZX4127_VAL_EVENT_SERVICE_REQUEST) return ZX4127_ERROR_INVALID_VALUE;
    if (callback == nullptr) return VI_ERROR_INV_PARAMETER;
    // The installed handler reads this at every event, so a new callback takes effect at once.
    srqHandler.store(callback, std::memory_order_release);
    if (GetSimulate()) return VI_SUCCESS;
    if (Instrument() == 0) return VI_ERROR_INV_OBJECT;
    if (IsSerialInterface()) return VI_ERROR_NSUP_OPER;
    if (srqHandlerInstalled) return VI_SUCCESS;

    ViStatus status = viInstallHandler(Instrument(), VI_EVENT_SERVICE_REQ, &ServiceRequestForwarder, this);
    if (status < VI_SUCCESS) return FromVisa(status);
    status = viEnableEvent(Instrument(), VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL);
    if (status < VI_SUCCESS) {
        // Take the handler off again, so that a later registration starts from a clean state
        // and never installs it twice.
        viUninstallHandler(Instrument(), VI_EVENT_SERVICE_REQ, &ServiceRequestForwarder, this);
        return FromVisa(status);
    }
    srqEventsEnabled = VI_TRUE;
    srqHandlerInstalled = VI_TRUE;
    return VI_SUCCESS;
}

ViStatus ZX4127DriverSession::ServiceRequestForwarder(ViSession instrumentSession, ViEventType, ViEvent,
                                                      ViAddr userHandle) {
    // The object is used only while it is still open; its close waits for this hold to end.
    const nrt::HandlerHold hold(userHandle);
    auto* session = static_cast<ZX4127DriverSession*>(hold.Session());
    if (session == nullptr) return VI_SUCCESS;
    const ZX4127_ServiceRequestCallback callback = session->srqHandler.load(std::memory_order_acquire);
    if (callback == nullptr) return VI_SUCCESS;
    // Everything needed of the session is read before anything that can wait; a callback that
    // closes its own session goes on with these copies.
    const ViSession vi = session->GetSessionHandle();
    // Reading the status byte also clears the instrument's request.
    ViUInt16 stb = 0;
    if (viReadSTB(instrumentSession, &stb) < VI_SUCCESS) stb = 0;
    // VISA calls this through its C interface on its own thread: whatever a caller's callback
    // throws stops here instead of unwinding into VISA.
    try {
        callback(vi, static_cast<ViInt32>(stb));
    } catch (...) {}
    return VI_SUCCESS;
}

}  // namespace zx4127
