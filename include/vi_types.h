/*
 * vi_types.h - the standard VISA/IVI scalar types, status helpers and the few
 * constants shared by the driver's public header and our platform libraries.
 *
 * The widths are those of the VISA C API on Linux: ViInt32 is a C int (never a
 * long) on both LP64 and ILP32, session numbers are 32-bit integers and
 * ViBoolean is 16 bits wide.
 */
#ifndef VI_TYPES_H
#define VI_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t ViUInt64;
typedef int64_t ViInt64;
typedef unsigned int ViUInt32;
typedef int ViInt32;
typedef unsigned short ViUInt16;
typedef short ViInt16;
typedef unsigned char ViUInt8;
typedef signed char ViInt8;
typedef unsigned char ViByte;
typedef char ViChar;
typedef ViUInt16 ViBoolean;
typedef float ViReal32;
typedef double ViReal64;

typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViEvent;
typedef ViUInt32 ViFindList;
typedef ViUInt32 ViAttr;
typedef ViUInt32 ViEventType;
typedef ViUInt32 ViEventFilter;
typedef ViUInt32 ViAccessMode;
typedef ViUInt32 ViJobId;
typedef ViUInt32 ViVersion;

/* Pointer-wide values: 64 bits in a 64-bit process, 32 bits in a 32-bit one. */
typedef uintptr_t ViAttrState;
typedef uintptr_t ViBusAddress;
typedef uintptr_t ViBusSize;

typedef void* ViAddr;
typedef char* ViString;
typedef const char* ViConstString;
typedef char* ViRsrc;
typedef const char* ViConstRsrc;
typedef unsigned char* ViBuf;
typedef unsigned char* ViPBuf;
typedef const unsigned char* ViConstBuf;

typedef ViStatus (*ViHndlr)(ViSession vi, ViEventType eventType, ViEvent event, ViAddr userHandle);

/* Error codes are written as a negative base plus an offset so that no
 * unsigned-to-signed conversion is implementation-defined. */
#define VI_STATUS_FROM_U32(u) ((ViStatus)((int64_t)(u) - (int64_t)0x100000000LL))

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0
#define VI_SUCCESS ((ViStatus)0)

#ifdef __cplusplus
}
#endif

#endif /* VI_TYPES_H */
