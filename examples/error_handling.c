/*
 * error_handling.c - what a failure says: every failed call gives a status, and
 * ZX4127_GetError its description (the driver's text, the instrument's error, or VISA's own
 * text for a failure that came from VISA). A failed open keeps its reason on the calling
 * thread's VI_NULL record.
 *
 *     error_handling [RESOURCE]
 *
 * Shows three failures: opening a resource nobody serves (default
 * "TCPIP::127.0.0.1::1::SOCKET"), an option the driver does not know, and a setting out of
 * range. Exits with 0 when each failed as expected and was described.
 */
#include <stdio.h>

#include "ZX4127.h"

/* The description of the failure just returned by a call on vi (VI_NULL after an open). */
static void Describe(ViSession vi, ViStatus status, const char* call) {
    ViStatus code = 0;
    ViChar description[512] = "";
    ViChar message[256] = "";
    ZX4127_GetError(vi, &code, (ViInt32)sizeof description, description);
    /* The session's record is of this very failure; else the driver's text of the code. */
    if (code != status || description[0] == '\0') {
        if (ZX4127_error_message(VI_NULL, status, message) >= VI_SUCCESS)
            snprintf(description, sizeof description, "%s", message);
        else
            snprintf(description, sizeof description, "(no description)");
    }
    printf("%s: status 0x%08X: %s\n", call, (unsigned)status, description);
}

int main(int argc, char** argv) {
    const char* nobody = argc > 1 ? argv[1] : "TCPIP::127.0.0.1::1::SOCKET";
    ViSession vi = VI_NULL;
    ViStatus status;
    int described = 0;

    status = ZX4127_InitWithOptions((ViRsrc)nobody, VI_TRUE, VI_FALSE, "", &vi);
    if (status < VI_SUCCESS) {
        Describe(VI_NULL, status, "open of a resource nobody serves");
        ++described;
    } else {
        ZX4127_close(vi);
    }

    status = ZX4127_InitWithOptions("SampleDMM", VI_TRUE, VI_FALSE, "Simulate=1, Fast=1", &vi);
    if (status < VI_SUCCESS) {
        Describe(VI_NULL, status, "open with an unknown option");
        ++described;
    } else {
        ZX4127_close(vi);
    }

    status = ZX4127_InitWithOptions("SampleDMM", VI_TRUE, VI_FALSE, "Simulate=1", &vi);
    if (status < VI_SUCCESS) {
        Describe(VI_NULL, status, "open");
        return 1;
    }
    status = ZX4127_SetAttributeViInt32(vi, VI_NULL, ZX4127_ATTR_SAMPLE_COUNT, 0);
    if (status < VI_SUCCESS) {
        Describe(vi, status, "sample count 0");
        ++described;
    }
    ZX4127_close(vi);
    return described == 3 ? 0 : 1;
}
