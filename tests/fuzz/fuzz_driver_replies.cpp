// Replies of any bytes and length to the driver's queries, served by the VISA double. The first
// input byte picks the query and how the reply arrives; the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZX4127.h"
#include "call_log.hpp"
#include "visa_double.hpp"

namespace {

// Each input resets the VISA double, queues one reply, makes one driver call that should consume
// it, and closes the session. The position of the queued reply matters: for the identity query it
// is queued before the open, for the other queries after it, so that the open itself runs on the
// double's default replies. Errors returned by the queries are accepted; an unterminated string, a
// session returned by a failed open, or a failed close aborts.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A 256-byte message buffer must come back NUL-terminated within its size.
void CheckTerminated(const ViChar (&buffer)[256], const char* what) {
    if (std::memchr(buffer, '\0', sizeof buffer) == nullptr) Fail(what);
}

void Deliver(const std::string& reply, std::uint8_t how) {
    // The caller passes 0 to 3, so the default branch is exactly 3. The status need not suit the
    // reply: a three-byte reply may still claim that the maximum count was reached.
    switch (how % 4) {
        case 0:
            doubles::visa::PushReply(reply);
            break;
        case 1:
            doubles::visa::PushReadResult(reply, VI_SUCCESS);
            break;
        case 2:
            doubles::visa::PushReadResult(reply, VI_SUCCESS_MAX_CNT);
            break;
        default:
            doubles::visa::PushReadResult(reply, VI_SUCCESS_TERM_CHAR);
            break;
    }
}

// Returns 0 when the open fails and leaves the verdict to the caller: the identity case tolerates
// it, the other cases abort.
ViSession Open(const char* options, ViBoolean idQuery) {
    ViSession vi = 0;
    char resource[] = "TCPIP::192.0.2.1::5025::SOCKET";
    const ViStatus status = ZX4127_InitWithOptions(resource, idQuery, VI_FALSE, options, &vi);
    if (status < VI_SUCCESS && vi != 0) Fail("a failed open returned a session");
    return vi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no selector, and size - 1 would wrap around.
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    // Built from a length, so NUL bytes inside the reply survive; a one-byte input gives an empty
    // reply.
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    // For example, selector 0x2B gives query 3 (the error query), how 1 (a read ending in
    // VI_SUCCESS), QueryInstrStatus on and the ID query off.
    const std::uint8_t query = selector & 0x07;
    const std::uint8_t how = (selector >> 3) & 0x03;
    const bool queryStatus = (selector & 0x20) != 0;
    const ViBoolean idQuery = (selector & 0x40) != 0 ? VI_TRUE : VI_FALSE;
    const char* options = queryStatus ? "Cache=0, QueryInstrStatus=1" : "Cache=0";

    doubles::Reset();
    if (query == 0) {
        // The identity reply itself: *IDN? is the first query of the open.
        Deliver(reply, how);
        const ViSession vi = Open(options, idQuery);
        if (vi != 0) {
            ViChar text[256];
            ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_INSTRUMENT_MODEL, sizeof text, text);
            CheckTerminated(text, "model not terminated");
            if (ZX4127_close(vi) != VI_SUCCESS) Fail("close failed");
        }
        return 0;
    }
    const ViSession vi = Open(options, VI_FALSE);
    // The reply is not queued yet, so a failure here cannot be blamed on the input's bytes.
    if (vi == 0) Fail("open against the default replies failed");
    Deliver(reply, how);
    ViReal64 reading = 0;
    ViInt32 value = 0;
    ViInt16 result = 0;
    ViChar message[256];
    // Non-zero fill, so that a terminator found later must have been written by the driver.
    std::memset(message, 0x55, sizeof message);
    // Query 0 has already returned, so the default branch handles only 7.
    switch (query) {
        case 1:
            ZX4127_Read(vi, 100, &reading);
            break;
        case 2:
            ZX4127_Fetch(vi, &reading);
            break;
        case 3:
            if (ZX4127_error_query(vi, &value, message) >= VI_SUCCESS) CheckTerminated(message, "error message");
            break;
        case 4:
            ZX4127_StatusStandardEventReadEventRegister(vi, &value);
            break;
        case 5:
            if (ZX4127_self_test(vi, &result, message) >= VI_SUCCESS) CheckTerminated(message, "self-test message");
            break;
        case 6:
            if (ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_SYSTEM_SERIAL_NUMBER, sizeof message, message) >=
                VI_SUCCESS) {
                CheckTerminated(message, "serial number");
            }
            break;
        default:
            // *OPC? after the configuration with Cache on.
            ZX4127_SetAttributeViBoolean(vi, "", ZX4127_ATTR_CACHE, VI_TRUE);
            ZX4127_Initiate(vi);
            break;
    }
    if (ZX4127_close(vi) != VI_SUCCESS) Fail("close failed");
    return 0;
}
