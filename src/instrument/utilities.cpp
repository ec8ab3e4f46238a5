// Reset, self-test, error query and raw writes.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "instrument/zx4127_driver_session.hpp"
#include "nrt/text.hpp"
#include "platform/visa.hpp"

namespace zx4127 {
namespace {

constexpr std::size_t kSelfTestReplySize = 64;
constexpr std::size_t kErrorReplySize = 256;
constexpr ViInt32 kMessageBufferSize = 256;
constexpr ViInt32 kOperationCompleteStatusByte = 0x40;

// "*OPC" and "*OPC?" both start an operation-complete cycle; case matters.
bool StartsWithOperationComplete(ViInt64 count, ViConstBuf buffer) {
    return count >= 4 && std::memcmp(buffer, "*OPC", 4) == 0;
}

// The text between the first double quote and the next one; empty when there is none.
std::string_view QuotedPart(std::string_view reply) {
    const std::size_t open = reply.find('"');
    if (open == std::string_view::npos) return {};
    const std::size_t close = reply.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return reply.substr(open + 1, close - open - 1);
}

}  // namespace

ViStatus ZX4127DriverSession::SelfTest(ViInt16* result, ViChar* message) {
    if (GetSimulate()) {
        if (result != nullptr) *result = 0;
        nrt::CopyToBuffer("Self test passed (simulate)", message, kMessageBufferSize);
        return VI_SUCCESS;
    }
    char reply[kSelfTestReplySize];
    const ViStatus status = QueryResponse("*TST?\n", reply, sizeof reply);
    if (status < VI_SUCCESS) return status;
    const ViInt32 code = ParseInt32C(reply);
    // The 16-bit result may read 0 for a failure that the full code still reports.
    if (result != nullptr) *result = static_cast<ViInt16>(code);
    nrt::CopyToBuffer(code != 0 ? "Self test failed" : "Self test passed", message, kMessageBufferSize);
    return VI_SUCCESS;
}

ViStatus ZX4127DriverSession::ErrorQuery(ViInt32& errorCode, ViChar* message) {
    if (GetSimulate()) {
        errorCode = 0;
        nrt::CopyToBuffer("No error", message, kMessageBufferSize);
        return VI_SUCCESS;
    }
    char reply[kErrorReplySize];
    const ViStatus status = QueryResponse("SYST:ERR?\n", reply, sizeof reply);
    if (status < VI_SUCCESS) return status;
    errorCode = ParseInt32C(reply);
    nrt::CopyToBuffer(QuotedPart(reply), message, kMessageBufferSize);
    return VI_SUCCESS;
}

ViStatus ZX4127DriverSession::WriteRaw(ViInt64 count, ViConstBuf buffer, ViInt64* returnCount) {
    const bool operationComplete = StartsWithOperationComplete(count, buffer);
    if (GetSimulate()) {
        if (returnCount != nullptr) *returnCount = count;
        if (operationComplete) {
            simulatedOpcPending = VI_TRUE;
            const ZX4127_ServiceRequestCallback callback = srqHandler.load(std::memory_order_acquire);
            // Last thing done here: the callback may call back into the driver on this session.
            if (srqEventsEnabled && callback != nullptr) callback(GetSessionHandle(), kOperationCompleteStatusByte);
        }
        return VI_SUCCESS;
    }
    if (Instrument() == 0) return VI_ERROR_INV_OBJECT;
    // VISA takes a 32-bit count: the low 32 bits go through.
    const auto count32 = static_cast<ViUInt32>(static_cast<std::uint64_t>(count));
    ViUInt32 written = 0;
    const ViStatus status = viWrite(Instrument(), buffer, count32, &written);
    // What VISA sent is reported on failure too: the caller may need to know how far it got.
    if (returnCount != nullptr) *returnCount = written;
    if (status < VI_SUCCESS) return FromVisa(status);
    if (operationComplete) WaitOperationComplete();
    return VI_SUCCESS;
}

}  // namespace zx4127
