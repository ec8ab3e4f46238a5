/* Calls the installed VISA library directly, as a program built with "pkg-config zxvisa" does:
 * the resource manager, the text of a status, and a resource that does not exist. */
#include <stdio.h>
#include <string.h>

#include "vi_visa.h"

int main(void) {
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    ViChar text[256] = "";
    ViStatus status = viOpenDefaultRM(&rm);
    if (status < VI_SUCCESS) {
        fprintf(stderr, "viOpenDefaultRM failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    status = viOpen(rm, "NoSuchAliasAnywhere", VI_NO_LOCK, 1000, &vi);
    if (status >= VI_SUCCESS || viStatusDesc(rm, status, text) < VI_SUCCESS || strlen(text) == 0) {
        fprintf(stderr, "viOpen of no resource: 0x%08X \"%s\"\n", (unsigned)status, text);
        viClose(rm);
        return 1;
    }
    printf("status=0x%08X text=%s\n", (unsigned)status, text);
    viClose(rm);
    return 0;
}
