/* Opens a logical name of the installed default store, without options, and prints what the
 * store set up: the model (from its DriverSetup), whether it simulates, and one reading. */
#include <stdio.h>

#include "ZX4127.h"

int main(int argc, char** argv) {
    ViChar name[] = "SampleDMM";
    ViSession vi = 0;
    ViBoolean simulate = VI_FALSE;
    ViChar model[256] = "";
    ViReal64 reading = 0.0;
    ViStatus status = ZX4127_InitWithOptions(argc > 1 ? argv[1] : name, VI_TRUE, VI_FALSE, "", &vi);
    if (status < VI_SUCCESS) {
        fprintf(stderr, "open failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    status = ZX4127_GetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_SIMULATE, &simulate);
    if (status >= VI_SUCCESS)
        status = ZX4127_GetAttributeViString(vi, VI_NULL, ZX4127_ATTR_INSTRUMENT_MODEL, (ViInt32)sizeof model, model);
    if (status >= VI_SUCCESS) status = ZX4127_Read(vi, 0, &reading);
    ZX4127_close(vi);
    if (status < VI_SUCCESS) {
        fprintf(stderr, "call failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    printf("model=%s simulate=%d reading=%g\n", model, (int)simulate, reading);
    return 0;
}
