/*
 * service_request.c - a callback for the instrument's service requests: the instrument asks
 * for service when an operation completes ("*OPC"), and the callback gets the status byte.
 *
 *     service_request [RESOURCE]
 *
 * Without RESOURCE the simulated "SampleDMM" of the default store is used (its callback runs
 * inside the write of "*OPC"). With a VXI-11 or HiSLIP resource the callback runs on a thread
 * of the VISA library; a raw socket or serial line has no service-request line.
 * Exits with 0 when the callback was called, 1 otherwise.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "ZX4127.h"

/* Set by the callback, read by main: one writer, and a word-sized flag. */
static volatile ViInt32 lastStatusByte = -1;

static void OnServiceRequest(ViSession vi, ViInt32 statusByte) {
    (void)vi;
    lastStatusByte = statusByte; /* keep callbacks short: they run on the VISA library's thread */
}

static int Failed(ViSession vi, ViStatus status, const char* call) {
    ViStatus code = 0;
    ViChar description[512] = "";
    if (status >= VI_SUCCESS) return 0;
    ZX4127_GetError(vi, &code, (ViInt32)sizeof description, description);
    fprintf(stderr, "%s failed: 0x%08X %s\n", call, (unsigned)status, description);
    return 1;
}

int main(int argc, char** argv) {
    const char* resource = argc > 1 ? argv[1] : "SampleDMM";
    const char* options = argc > 1 ? "" : "Simulate=1";
    static const char operationComplete[] = "*OPC\n";
    ViSession vi = VI_NULL;
    int waited_ms;
    int ok = 0;

    if (Failed(VI_NULL, ZX4127_InitWithOptions((ViRsrc)resource, VI_TRUE, VI_FALSE, options, &vi),
               "ZX4127_InitWithOptions"))
        return 1;
    /* The status byte's event bit (32) asks for service when the standard event register's
     * operation-complete bit (1) is set. */
    if (!Failed(vi, ZX4127_SystemRegisterEventHandler(vi, ZX4127_VAL_EVENT_SERVICE_REQUEST, OnServiceRequest, VI_NULL),
                "ZX4127_SystemRegisterEventHandler") &&
        !Failed(vi, ZX4127_SetAttributeViInt32(vi, VI_NULL, ZX4127_ATTR_STATUS_STANDARD_EVENT_ENABLE_REGISTER, 1),
                "ZX4127_SetAttributeViInt32(STANDARD_EVENT_ENABLE)") &&
        !Failed(vi, ZX4127_SetAttributeViInt32(vi, VI_NULL, ZX4127_ATTR_STATUS_SERVICE_REQUEST_ENABLE_REGISTER, 32),
                "ZX4127_SetAttributeViInt32(SERVICE_REQUEST_ENABLE)") &&
        !Failed(vi, ZX4127_StatusEnableServiceRequestEvents(vi), "ZX4127_StatusEnableServiceRequestEvents") &&
        !Failed(vi, ZX4127_viWrite(vi, (ViInt64)strlen(operationComplete), (ViConstBuf)operationComplete, VI_NULL),
                "ZX4127_viWrite(*OPC)")) {
        /* The request arrives on its own: wait for it, at most 5 s. */
        for (waited_ms = 0; lastStatusByte < 0 && waited_ms < 5000; waited_ms += 10) {
            const struct timespec tick = {0, 10 * 1000 * 1000};
            nanosleep(&tick, NULL);
        }
        if (lastStatusByte >= 0) {
            printf("service request: status byte %d (0x%02X)\n", (int)lastStatusByte, (unsigned)lastStatusByte);
            ok = 1;
        } else {
            fprintf(stderr, "no service request within 5 s\n");
        }
    }
    ZX4127_close(vi);
    return ok ? 0 : 1;
}
