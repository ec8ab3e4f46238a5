// The exported C functions: each checks its pointers, delegates to ops:: and returns the
// status. Guard keeps every exception on this side of the C boundary.
#include <new>
#include <string>

#include "config_service.hpp"
#include "ivi_config.h"
#include "pending_error.hpp"

using namespace ivicfg;

namespace {

// Runs the body and turns whatever it throws into a status. Because of noexcept, an exception that
// left one of the handlers would end in std::terminate instead of unwinding into C frames.
template <class Body>
ViStatus Guard(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // This handler has to stay ahead of the next one: std::bad_alloc derives from
        // std::exception and would otherwise be reported as an unexpected error.
        return Fail(IVICONFIG_ERROR_OUT_OF_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        // The text belongs to the exception object, so the pointer is good only while this handler
        // runs.
        return Fail(IVICONFIG_ERROR_UNEXPECTED, e.what());
    } catch (...) {
        // Reached for thrown values that do not derive from std::exception.
        return Fail(IVICONFIG_ERROR_UNEXPECTED, "unexpected internal failure");
    }
}

// Joining the message allocates and may throw, so each call to this sits inside Guard.
ViStatus NullPointer(const char* parameter) {
    return Fail(IVICONFIG_ERROR_NULL_POINTER, std::string("the parameter ") + parameter + " is a null pointer");
}

// Out handles read 0 unless the call hands out a new one.
template <class Body>
ViStatus WithOutHandle(IviConfigHandle* out, const char* parameter, Body&& body) noexcept {
    // The pointer has to be tested before the reset below writes through it. On null the body
    // never runs, so no handle is registered that the caller could not receive.
    if (out == nullptr) return Guard([&] { return NullPointer(parameter); });
    *out = 0;
    // The body gets the caller's variable itself, so whatever the operation writes to out is what
    // the caller sees, whichever status comes back.
    return Guard([&] { return body(*out); });
}

}  // namespace

extern "C" {

ViStatus IviConfig_Initialize(IviConfigHandle* store) {
    return WithOutHandle(store, "store", [&](IviConfigHandle& out) { return ops::Initialize(out); });
}

ViStatus IviConfig_Close(IviConfigHandle store) {
    // There is no pointer to check here; whether the number is a live store is for the operation
    // to decide.
    return Guard([&] { return ops::Close(store); });
}

ViStatus IviConfig_Deserialize(IviConfigHandle store, ViConstString location) {
    // A null location is reported before the store handle is looked at, so a call with both wrong
    // names the location. An empty string is not null and goes on to the operation.
    return Guard([&] { return location == nullptr ? NullPointer("location") : ops::Deserialize(store, location); });
}

ViStatus IviConfig_GetConfigStorePropertyViString(IviConfigHandle store, ViInt32 propertyId, ViInt32 bufferSize,
                                                  ViChar value[]) {
    // A null value is not refused here, unlike the out pointers of the numeric and boolean
    // getters. It goes on together with bufferSize, and the operation has to look at the two
    // before it writes.
    return Guard([&] { return ops::GetStoreString(store, propertyId, bufferSize, value); });
}

ViStatus IviConfig_DisposeHandle(IviConfigHandle handle) {
    // Accepts a handle of whatever kind, since the C type is the same for all of them.
    return Guard([&] { return ops::DisposeHandle(handle); });
}

ViStatus IviConfig_GetError(ViInt32 bufferSize, ViChar description[]) {
    // Goes through Guard like the other calls, so a failure while fetching the description is
    // itself passed to Fail.
    return Guard([&] { return ops::GetError(bufferSize, description); });
}

// The one exported function that runs without Guard or WithOutHandle, so it relies on ClearPending
// not throwing. It reports success even when there was nothing to clear.
ViStatus IviConfig_ClearError(void) {
    ClearPending();
    return VI_SUCCESS;
}

ViStatus IviConfig_GetDriverSession(IviConfigHandle store, ViConstString name, IviConfigHandle* session) {
    // The name is tested first, so when both pointers are null the status and message are about
    // the name.
    if (name == nullptr) return Guard([&] { return NullPointer("name"); });
    return WithOutHandle(session, "session",
                         [&](IviConfigHandle& out) { return ops::GetDriverSession(store, name, out); });
}

ViStatus IviConfig_GetDriverSessionPropertyViBoolean(IviConfigHandle session, ViInt32 propertyId, ViBoolean* value) {
    // The pointer must be tested before it is dereferenced for the operation. Unlike a handle, the
    // value is not reset first, so after a failure the caller should go by the status and not by
    // the contents.
    if (value == nullptr) return Guard([&] { return NullPointer("value"); });
    return Guard([&] { return ops::GetSessionBoolean(session, propertyId, *value); });
}

ViStatus IviConfig_GetDriverSessionPropertyViString(IviConfigHandle session, ViInt32 propertyId, ViInt32 bufferSize,
                                                    ViChar value[]) {
    return Guard([&] { return ops::GetSessionString(session, propertyId, bufferSize, value); });
}

ViStatus IviConfig_GetSessionSoftwareModuleReference(IviConfigHandle session, IviConfigHandle* module) {
    // The caller can tell a missing result from a real one even without the status, because 0 is
    // never issued as a handle number.
    return WithOutHandle(module, "module", [&](IviConfigHandle& out) { return ops::GetSessionModule(session, out); });
}

ViStatus IviConfig_GetSessionHardwareAssetReference(IviConfigHandle session, IviConfigHandle* asset) {
    return WithOutHandle(asset, "asset", [&](IviConfigHandle& out) { return ops::GetSessionAsset(session, out); });
}

ViStatus IviConfig_GetHardwareAssetPropertyViString(IviConfigHandle asset, ViInt32 propertyId, ViInt32 bufferSize,
                                                    ViChar value[]) {
    return Guard([&] { return ops::GetAssetString(asset, propertyId, bufferSize, value); });
}

ViStatus IviConfig_GetConfigStoreSoftwareModuleCollection(IviConfigHandle store, IviConfigHandle* collection) {
    // The collection gets a handle of its own, which stays registered until it is disposed of or
    // its store is closed.
    return WithOutHandle(collection, "collection",
                         [&](IviConfigHandle& out) { return ops::GetModuleCollection(store, out); });
}

ViStatus IviConfig_GetSoftwareModuleItemByName(IviConfigHandle collection, ViConstString name,
                                               IviConfigHandle* module) {
    // Only null is refused; an empty name is passed on and looked up like another.
    if (name == nullptr) return Guard([&] { return NullPointer("name"); });
    return WithOutHandle(module, "module",
                         [&](IviConfigHandle& out) { return ops::GetModuleByName(collection, name, out); });
}

ViStatus IviConfig_GetConfigComponentDataComponentCollection(IviConfigHandle component, IviConfigHandle* collection) {
    // All handles share one C type, so the compiler cannot catch a session passed where a
    // component is meant. The kind is known only from the table entry, and the operation has to
    // check it.
    return WithOutHandle(collection, "collection",
                         [&](IviConfigHandle& out) { return ops::GetComponentDataComponents(component, out); });
}

ViStatus IviConfig_GetDataComponentItemByName(IviConfigHandle collection, ViConstString name, IviConfigHandle* item) {
    if (name == nullptr) return Guard([&] { return NullPointer("name"); });
    return WithOutHandle(item, "item",
                         [&](IviConfigHandle& out) { return ops::GetDataComponentByName(collection, name, out); });
}

ViStatus IviConfig_GetStructureDataComponentCollection(IviConfigHandle structure, IviConfigHandle* collection) {
    // Takes the handle of a single data component, not of a collection. To go one level down, a
    // caller gets an item by name or index, passes it here and uses the item calls on the result.
    return WithOutHandle(collection, "collection",
                         [&](IviConfigHandle& out) { return ops::GetStructureMembers(structure, out); });
}

ViStatus IviConfig_GetDataComponentCount(IviConfigHandle collection, ViInt32* count) {
    // The count is written straight into the caller's variable, which is left alone when the
    // operation fails without writing.
    if (count == nullptr) return Guard([&] { return NullPointer("count"); });
    return Guard([&] { return ops::GetDataComponentCount(collection, *count); });
}

ViStatus IviConfig_GetDataComponentItemByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle* item) {
    // The index is not checked here. An operation that rejects it leaves item at 0, because the
    // reset comes before the call.
    return WithOutHandle(item, "item",
                         [&](IviConfigHandle& out) { return ops::GetDataComponentByIndex(collection, index, out); });
}

ViStatus IviConfig_GetDataComponentPropertyViString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize,
                                                    ViChar value[]) {
    return Guard([&] { return ops::GetDataComponentString(item, propertyId, bufferSize, value); });
}

ViStatus IviConfig_GetDataComponentPropertyViInt32(IviConfigHandle item, ViInt32 propertyId, ViInt32* value) {
    // There is one getter per value type, and the shell does not compare the type asked for with
    // the one stored; a mismatch is for the operation to settle.
    if (value == nullptr) return Guard([&] { return NullPointer("value"); });
    return Guard([&] { return ops::GetDataComponentInt32(item, propertyId, *value); });
}

ViStatus IviConfig_GetDataComponentPropertyViReal64(IviConfigHandle item, ViInt32 propertyId, ViReal64* value) {
    if (value == nullptr) return Guard([&] { return NullPointer("value"); });
    return Guard([&] { return ops::GetDataComponentReal64(item, propertyId, *value); });
}

ViStatus IviConfig_GetDataComponentPropertyViBoolean(IviConfigHandle item, ViInt32 propertyId, ViBoolean* value) {
    if (value == nullptr) return Guard([&] { return NullPointer("value"); });
    return Guard([&] { return ops::GetDataComponentBoolean(item, propertyId, *value); });
}

ViStatus IviConfig_GetSessionVirtualNameCollection(IviConfigHandle session, IviConfigHandle* collection) {
    // Start of a chain of handles: session to name collection, to one name by index, to its range
    // collection, to one range, to its numbers. Each step needs the handle from the one before.
    return WithOutHandle(collection, "collection",
                         [&](IviConfigHandle& out) { return ops::GetVirtualNames(session, out); });
}

ViStatus IviConfig_GetVirtualNameCount(IviConfigHandle collection, ViInt32* count) {
    if (count == nullptr) return Guard([&] { return NullPointer("count"); });
    return Guard([&] { return ops::GetVirtualNameCount(collection, *count); });
}

ViStatus IviConfig_GetVirtualNameItemByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle* item) {
    return WithOutHandle(item, "item",
                         [&](IviConfigHandle& out) { return ops::GetVirtualNameByIndex(collection, index, out); });
}

ViStatus IviConfig_GetVirtualNamePropertyViString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize,
                                                  ViChar value[]) {
    return Guard([&] { return ops::GetVirtualNameString(item, propertyId, bufferSize, value); });
}

ViStatus IviConfig_GetVirtualNameVirtualRangeCollection(IviConfigHandle virtualName, IviConfigHandle* collection) {
    // Takes the handle of one virtual name, as returned by the item call, and not the collection
    // it came from.
    return WithOutHandle(collection, "collection",
                         [&](IviConfigHandle& out) { return ops::GetVirtualRanges(virtualName, out); });
}

ViStatus IviConfig_GetVirtualRangeCount(IviConfigHandle collection, ViInt32* count) {
    if (count == nullptr) return Guard([&] { return NullPointer("count"); });
    return Guard([&] { return ops::GetVirtualRangeCount(collection, *count); });
}

ViStatus IviConfig_GetVirtualRangeItemByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle* item) {
    // Every successful call registers a further handle, so a loop over a collection adds one per
    // item until they are disposed of or the store is closed.
    return WithOutHandle(item, "item",
                         [&](IviConfigHandle& out) { return ops::GetVirtualRangeByIndex(collection, index, out); });
}

ViStatus IviConfig_GetVirtualRangePropertyViInt32(IviConfigHandle item, ViInt32 propertyId, ViInt32* value) {
    if (value == nullptr) return Guard([&] { return NullPointer("value"); });
    return Guard([&] { return ops::GetVirtualRangeInt32(item, propertyId, *value); });
}

ViStatus IviConfig_GetSoftwareModulePhysicalNameCollection(IviConfigHandle module, IviConfigHandle* collection) {
    // Physical names hang off the software module, so a caller who starts from a session has to
    // fetch its module handle first.
    return WithOutHandle(collection, "collection",
                         [&](IviConfigHandle& out) { return ops::GetPhysicalNames(module, out); });
}

ViStatus IviConfig_GetPhysicalNameCount(IviConfigHandle collection, ViInt32* count) {
    if (count == nullptr) return Guard([&] { return NullPointer("count"); });
    return Guard([&] { return ops::GetPhysicalNameCount(collection, *count); });
}

ViStatus IviConfig_GetPhysicalNameItemByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle* item) {
    // The item handle stays usable after the collection handle is disposed of, because the table
    // ties both to the store and not to each other.
    return WithOutHandle(item, "item",
                         [&](IviConfigHandle& out) { return ops::GetPhysicalNameByIndex(collection, index, out); });
}

ViStatus IviConfig_GetPhysicalNamePropertyViString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize,
                                                   ViChar value[]) {
    return Guard([&] { return ops::GetPhysicalNameString(item, propertyId, bufferSize, value); });
}

}  // extern "C"
