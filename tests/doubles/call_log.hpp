// call_log.hpp - the shared call log and failure injection of the platform doubles.
//
// Every C function of the session services, configuration server and VISA doubles
// appends one Call on entry, before it does its work. Arguments are text:
//   integers, handles, sizes, masks, modes: decimal ("60000")
//   statuses, attribute ids, event types:   "0x" + 8 upper-case hex digits ("0x3FFF001A")
//   strings:                                as given; a null string is "<null>"
//   written buffers:                        their bytes
//   data pointers, handlers, user handles:  PointerText() ("0x0" for null)
//   in/out ViBoolean* (callerHasLock):      its value on entry in decimal, or "<null>"
//   output pointers:                        not recorded
//
// Argument lists, in order:
//   IviSession_New                      ()
//   IviSession_Dispose                  (vi)
//   IviSession_SetDataPtr               (vi, data pointer)
//   IviSession_GetDataPtr               (vi)
//   IviSession_Lock / IviSession_Unlock (vi, callerHasLock)
//   IviSession_SetError                 (vi, code hex, description)
//   IviSession_GetError                 (vi, bufferSize)
//
//   IviConfig_Initialize                ()
//   IviConfig_Close                     (store)
//   IviConfig_Deserialize               (store, location)
//   IviConfig_DisposeHandle             (handle)
//   IviConfig_GetError                  (bufferSize)
//   IviConfig_ClearError                ()
//   IviConfig_GetDriverSession          (store, name)
//   IviConfig_GetSoftwareModuleItemByName, IviConfig_GetDataComponentItemByName
//                                       (collection, name)
//   IviConfig_Get*ItemByIndex           (collection, index)
//   IviConfig_Get*Count                 (collection)
//   IviConfig_Get*Collection, IviConfig_GetSession*Reference
//                                       (owner)
//   IviConfig_Get*PropertyViString      (handle, propertyId, bufferSize)
//   IviConfig_Get*PropertyViBoolean/ViInt32/ViReal64
//                                       (handle, propertyId)
//
//   viOpenDefaultRM                     ()
//   viOpen                              (rm, resource name, access mode, open timeout)
//   viClose                             (object)
//   viRead                              (vi, count)
//   viWrite                             (vi, bytes, count)
//   viPrintf / viVPrintf                (vi, format, bytes formatted)
//   viScanf / viVScanf                  (vi, format)
//   viQueryf / viVQueryf                (vi, write format, read format, bytes written)
//   viSetAttribute                      (object, attribute hex, value decimal)
//   viGetAttribute                      (object, attribute hex)
//   viFlush                             (vi, mask)
//   viReadSTB, viClear                  (vi)
//   viInstallHandler / viUninstallHandler
//                                       (vi, event type hex, handler pointer, user handle pointer)
//   viEnableEvent                       (vi, event type hex, mechanism, context)
//   viDisableEvent                      (vi, event type hex, mechanism)
//
// A formatted call whose format cannot be expanded records what it could expand.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vi_types.h"

namespace doubles {

struct Call {
    std::string function;
    std::vector<std::string> args;
};

// Every call of every double since Reset, in order.
std::vector<Call> Calls();
std::vector<Call> CallsOf(const std::string& function);
std::vector<std::string> CallNames();
int CountOf(const std::string& function);

// Resets all three doubles, the log, injected failures and scripted data.
void Reset();

// The occurrence-th call (1-based, counted since Reset) of function returns status
// without doing its work; outputs stay untouched.
void FailAt(const std::string& function, int occurrence, ViStatus status);
// Every later call of function returns status without doing its work.
void FailAlways(const std::string& function, ViStatus status);

// Formatting helpers, so tests build expected arguments the way the log writes them.
std::string Hex(ViUInt32 value);         // "0x3FFF001A"
std::string PointerText(const void* p);  // "0x0" for null, else lower-case hex
std::string Text(const char* s);         // s, or "<null>"

namespace detail {
// Appends the call and answers an injected status for it, if any.
std::optional<ViStatus> Enter(const char* function, std::vector<std::string> args);
}  // namespace detail

}  // namespace doubles
