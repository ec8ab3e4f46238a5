/*
 * measure_dc.c - takes ten DC voltage readings from a simulated ZX4127 and reports the
 * session's settings and the instrument's error queue.
 *
 * Uses only the driver's public header. Replace "ZX4127-SIM" and "Simulate=1" by a VISA
 * resource such as "TCPIP::192.0.2.7::5025::SOCKET" and "" to talk to an instrument.
 * Exits with 0 when every call succeeded, 1 otherwise.
 */
#include <stdio.h>

#include "ZX4127.h"

/* Prints a failed call with its status and the session's error record; returns 0 then. */
static int Succeeded(ViSession vi, ViStatus status, const char* call) {
    ViStatus recorded = VI_SUCCESS;
    ViChar description[256] = "";
    if (status >= VI_SUCCESS) return 1;
    ZX4127_GetError(vi, &recorded, (ViInt32)sizeof description, description);
    fprintf(stderr, "%s failed: status 0x%08X, last error 0x%08X \"%s\"\n", call, (unsigned)status, (unsigned)recorded,
            description);
    return 0;
}

static int Measure(ViSession vi) {
    ViInt32 function = 0;
    ViReal64 range = 0.0;
    ViChar model[256] = "";
    ViChar description[256] = "";
    ViInt32 errorCode = 0;
    ViChar errorMessage[256] = "";
    int i;

    /* DC volts, 10 V range, 1 mV resolution. */
    if (!Succeeded(vi, ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_DC_VOLTS, 10.0, 0.001),
                   "ZX4127_ConfigureMeasurement"))
        return 0;
    printf("configured DC volts, range 10 V, resolution 0.001 V\n");

    for (i = 1; i <= 10; ++i) {
        ViReal64 reading = 0.0;
        if (!Succeeded(vi, ZX4127_Read(vi, 5000, &reading), "ZX4127_Read")) return 0;
        printf("reading %2d: %.6f V\n", i, reading);
    }

    if (!Succeeded(vi, ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_FUNCTION, &function),
                   "ZX4127_GetAttributeViInt32(FUNCTION)") ||
        !Succeeded(vi, ZX4127_GetAttributeViReal64(vi, "", ZX4127_ATTR_RANGE, &range),
                   "ZX4127_GetAttributeViReal64(RANGE)") ||
        !Succeeded(vi, ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_INSTRUMENT_MODEL, (ViInt32)sizeof model, model),
                   "ZX4127_GetAttributeViString(INSTRUMENT_MODEL)") ||
        !Succeeded(vi,
                   ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_SPECIFIC_DRIVER_DESCRIPTION,
                                               (ViInt32)sizeof description, description),
                   "ZX4127_GetAttributeViString(SPECIFIC_DRIVER_DESCRIPTION)"))
        return 0;
    printf("function %d, range %g\n", (int)function, range);
    printf("instrument model: %s\n", model);
    printf("driver: %s\n", description);

    if (!Succeeded(vi, ZX4127_error_query(vi, &errorCode, errorMessage), "ZX4127_error_query")) return 0;
    printf("error queue: %d \"%s\"\n", (int)errorCode, errorMessage);
    return 1;
}

int main(void) {
    ViSession vi = VI_NULL;
    int ok;

    if (!Succeeded(VI_NULL, ZX4127_InitWithOptions("ZX4127-SIM", VI_TRUE, VI_FALSE, "Simulate=1", &vi),
                   "ZX4127_InitWithOptions"))
        return 1;
    printf("opened simulated session %u\n", (unsigned)vi);

    ok = Measure(vi);
    if (!Succeeded(VI_NULL, ZX4127_close(vi), "ZX4127_close"))
        ok = 0;
    else
        printf("closed the session\n");
    return ok ? 0 : 1;
}
