/*
 * triggered_log.c - a log of triggered readings to a CSV file: the instrument waits for a
 * software trigger before each measurement, the program triggers at its own pace and writes
 * one line per reading.
 *
 *     triggered_log FILE.csv [COUNT [RESOURCE]]
 *
 * COUNT readings (default 5) of DC volts, 10 V range. Without RESOURCE the simulated
 * "SampleDMM" of the default store is used. Exits with 0 when every reading was logged.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ZX4127.h"

static int Failed(ViSession vi, ViStatus status, const char* call) {
    ViStatus code = 0;
    ViChar description[512] = "";
    if (status >= VI_SUCCESS) return 0;
    ZX4127_GetError(vi, &code, (ViInt32)sizeof description, description);
    fprintf(stderr, "%s failed: 0x%08X %s\n", call, (unsigned)status, description);
    return 1;
}

/* Configures once, then per reading: arm (INIT), trigger (*TRG), fetch the reading. */
static int Log(ViSession vi, FILE* out, int count) {
    int i;
    if (Failed(vi, ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_DC_VOLTS, 10.0, 0.0), "ZX4127_ConfigureMeasurement") ||
        Failed(vi, ZX4127_SetAttributeViInt32(vi, VI_NULL, ZX4127_ATTR_TRIGGER_SOURCE, ZX4127_VAL_SOFTWARE_TRIG),
               "ZX4127_SetAttributeViInt32(TRIGGER_SOURCE)") ||
        Failed(vi, ZX4127_SetAttributeViInt32(vi, VI_NULL, ZX4127_ATTR_SAMPLE_COUNT, 1),
               "ZX4127_SetAttributeViInt32(SAMPLE_COUNT)"))
        return 0;
    fprintf(out, "index,unix_time_s,reading_V\n");
    for (i = 1; i <= count; ++i) {
        ViReal64 reading = 0.0;
        if (Failed(vi, ZX4127_Initiate(vi), "ZX4127_Initiate") ||
            Failed(vi, ZX4127_SendSoftwareTrigger(vi), "ZX4127_SendSoftwareTrigger") ||
            Failed(vi, ZX4127_Fetch(vi, &reading), "ZX4127_Fetch"))
            return 0;
        /* 9.9E+37 is the instrument's overload: logged as an empty field, not as a number. */
        if (reading >= 9.9e37 || reading <= -9.9e37)
            fprintf(out, "%d,%ld,\n", i, (long)time(NULL));
        else
            fprintf(out, "%d,%ld,%.10g\n", i, (long)time(NULL), reading);
    }
    return 1;
}

int main(int argc, char** argv) {
    const int count = argc > 2 ? atoi(argv[2]) : 5;
    const char* resource = argc > 3 ? argv[3] : "SampleDMM";
    const char* options = argc > 3 ? "" : "Simulate=1";
    ViSession vi = VI_NULL;
    FILE* out;
    int ok;

    if (argc < 2 || count < 1) {
        fprintf(stderr, "usage: triggered_log FILE.csv [COUNT [RESOURCE]]\n");
        return 2;
    }
    out = fopen(argv[1], "w");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    if (Failed(VI_NULL, ZX4127_InitWithOptions((ViRsrc)resource, VI_TRUE, VI_FALSE, options, &vi),
               "ZX4127_InitWithOptions")) {
        fclose(out);
        return 1;
    }
    ok = Log(vi, out, count);
    ZX4127_close(vi);
    if (fclose(out) != 0) ok = 0;
    if (ok) printf("%d readings logged to %s\n", count, argv[1]);
    return ok ? 0 : 1;
}
