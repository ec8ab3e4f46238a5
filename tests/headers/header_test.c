/* The public header on its own, compiled as strict C99 and, copied, as C++: every function is
 * declared with its types and the types have their standard widths. */
#include "ZX4127.h"

#include <stddef.h>

#ifdef __cplusplus
/* C++ has its own keyword for a compile-time check, while C has had _Static_assert only since C11.
   GCC and Clang also accept it in C99 mode as an extension. */
#define STATIC_CHECK static_assert
#else
#define STATIC_CHECK _Static_assert
#endif

/* A wrong width stops the build here, before a caller and the library can disagree about the size
   of an argument. */
STATIC_CHECK(sizeof(ViInt32) == 4, "ViInt32 is 32 bits");
STATIC_CHECK(sizeof(ViInt16) == 2, "ViInt16 is 16 bits");
STATIC_CHECK(sizeof(ViInt64) == 8, "ViInt64 is 64 bits");
/* A boolean takes two bytes, so an output parameter needs a real ViBoolean: a one-byte bool would
   be written past its end. */
STATIC_CHECK(sizeof(ViBoolean) == 2, "ViBoolean is 16 bits");
STATIC_CHECK(sizeof(ViSession) == 4, "ViSession is a 32-bit number");
STATIC_CHECK(sizeof(ViStatus) == 4, "ViStatus is 32 bits");
STATIC_CHECK(sizeof(ViAttr) == 4, "ViAttr is 32 bits");
STATIC_CHECK(sizeof(ViReal64) == 8, "ViReal64 is a double");
/* This is the one width that follows the platform, 4 bytes in a 32-bit build and 8 in a 64-bit
   one. */
STATIC_CHECK(sizeof(ViAddr) == sizeof(void*), "ViAddr is a pointer");
/* Callers find errors with status < VI_SUCCESS. An error code defined as an unsigned constant
   would never be below 0 and would fail here. */
STATIC_CHECK(ZX4127_ERROR_INVALID_VALUE < 0 && IVI_ERROR_INVALID_SESSION_HANDLE < 0, "errors are negative");
STATIC_CHECK(ZX4127_ATTR_TRIGGER_SLOPE == 1250334u, "class attribute ids");

/* A common type lets functions of different signatures share one array. Calling through it would
   be undefined behaviour, so the pointers are only stored. */
typedef void (*AnyFunction)(void);

static void callback(ViSession vi, ViInt32 statusByte) {
    (void)vi;
    (void)statusByte;
}

int main(void) {
    /* Taking each function's address checks its declaration without calling it. */
    const AnyFunction functions[] = {
        (AnyFunction)&ZX4127_init, (AnyFunction)&ZX4127_InitWithOptions, (AnyFunction)&ZX4127_close,
        (AnyFunction)&ZX4127_GetError, (AnyFunction)&ZX4127_error_message,
        (AnyFunction)&ZX4127_GetAttributeViBoolean, (AnyFunction)&ZX4127_GetAttributeViInt32,
        (AnyFunction)&ZX4127_GetAttributeViReal64, (AnyFunction)&ZX4127_GetAttributeViString,
        (AnyFunction)&ZX4127_SetAttributeViBoolean, (AnyFunction)&ZX4127_SetAttributeViInt32,
        (AnyFunction)&ZX4127_SetAttributeViReal64, (AnyFunction)&ZX4127_SetAttributeViString,
        (AnyFunction)&ZX4127_revision_query, (AnyFunction)&ZX4127_ConfigureMeasurement,
        (AnyFunction)&ZX4127_DCVoltageConfigure, (AnyFunction)&ZX4127_ACVoltageConfigure,
        (AnyFunction)&ZX4127_DCCurrentConfigure, (AnyFunction)&ZX4127_ACCurrentConfigure,
        (AnyFunction)&ZX4127_ResistanceConfigure, (AnyFunction)&ZX4127_FrequencyConfigure,
        (AnyFunction)&ZX4127_TemperatureConfigure, (AnyFunction)&ZX4127_Initiate, (AnyFunction)&ZX4127_Read,
        (AnyFunction)&ZX4127_MeasurementRead, (AnyFunction)&ZX4127_Fetch, (AnyFunction)&ZX4127_Abort,
        (AnyFunction)&ZX4127_SendSoftwareTrigger, (AnyFunction)&ZX4127_StatusClear,
        (AnyFunction)&ZX4127_StatusPreset, (AnyFunction)&ZX4127_StatusSerialPoll,
        (AnyFunction)&ZX4127_StatusStandardEventReadEventRegister,
        (AnyFunction)&ZX4127_StatusEnableServiceRequestEvents, (AnyFunction)&ZX4127_SystemClearIO,
        (AnyFunction)&ZX4127_SystemPreset, (AnyFunction)&ZX4127_SystemRegisterEventHandler,
        (AnyFunction)&ZX4127_reset, (AnyFunction)&ZX4127_self_test, (AnyFunction)&ZX4127_error_query,
        (AnyFunction)&ZX4127_viWrite,
    };
    /* No cast here, unlike in the array, so the compiler compares the callback's parameters and
       return type with the header's type. */
    ZX4127_ServiceRequestCallback cb = callback;
    (void)cb;
    /* The exit code is 0 only with exactly 40 entries, so adding or removing a function means
       changing this number too. */
    return sizeof functions / sizeof functions[0] == 40 ? 0 : 1;
}
