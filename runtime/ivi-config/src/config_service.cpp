/*
 * Carries out the configuration store operations on handle numbers. A typical call resolves its
 * handle to a table entry, checks that the object is of the expected kind, and then either reads a
 * property or registers a new handle for a related object. Navigation therefore runs in steps, for
 * example store, session, virtual names, one name, its ranges, one range, with the same store
 * content passed on at each step. A store has to be deserialized before sessions or modules can be
 * looked up, while its location properties can be read earlier. Failures go through Fail, which
 * supplies the status to return, and GetError reads back the pending code and description.
 */
#include "config_service.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "handle_table.hpp"
#include "name_compare.hpp"
#include "pending_error.hpp"
#include "store_loader.hpp"
#include "store_location.hpp"

namespace ivicfg::ops {
namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string Number(IviConfigHandle h) { return std::to_string(h); }

// Turns a handle number into a typed reference, failing with a separate message for zero, for a
// number that is not live and for a handle of another kind. On success ref points into the
// caller's entry, so entry must outlive ref and must not be reassigned while ref is in use. On
// failure ref is null, though entry may already be filled when only the kind was wrong.
template <class Ref>
ViStatus Resolve(IviConfigHandle handle, HandleEntry& entry, const Ref*& ref) {
    ref = nullptr;
    if (handle == 0)
        return Fail(IVICONFIG_ERROR_INVALID_HANDLE,
                    std::string("the handle is 0 (null) where a ") + Ref::kKind + " handle is needed");
    std::optional<HandleEntry> found = HandleTable::Instance().Find(handle);
    if (!found)
        return Fail(
            IVICONFIG_ERROR_INVALID_HANDLE,
            "handle " + Number(handle) + " is not live: it was never issued, was disposed, or its store was closed");
    // The move comes before get_if so that ref points into the caller's entry. Taken from the
    // local found, the pointer would dangle as soon as this function returned.
    entry = std::move(*found);
    ref = std::get_if<Ref>(&entry.object);
    if (ref == nullptr)
        return Fail(IVICONFIG_ERROR_INVALID_HANDLE, "handle " + Number(handle) + " is a " + KindOf(entry.object) +
                                                        " handle, not a " + Ref::kKind + " handle");
    return VI_SUCCESS;
}

// Used by operations that need content and not just a live store. A store that was created but
// never successfully loaded has an empty entry.content and ends here, so callers may dereference
// entry.content after VI_SUCCESS.
ViStatus ResolveLoadedStore(IviConfigHandle store, HandleEntry& entry) {
    const StoreObject* ref = nullptr;
    const ViStatus status = Resolve(store, entry, ref);
    if (status < VI_SUCCESS) return status;
    if (!entry.content)
        return Fail(IVICONFIG_ERROR_NOT_LOADED,
                    "the configuration store has not been loaded: call IviConfig_Deserialize first");
    return VI_SUCCESS;
}

// Registers `object` as a new handle that lives and dies with the store of `from`.
ViStatus Derive(const HandleEntry& from, ObjectRef object, IviConfigHandle& handle) {
    // Passing on from.content, and not just the store number, ties the new handle to the content
    // its parent was reading. The object holds pointers into that content, so pairing it with
    // content loaded later would break the link between the two.
    return HandleTable::Instance().AddDerived(from.store, from.content, std::move(object), handle);
}

// Implements the string-read rules for the property getters. With a text of 6 characters,
// bufferSize 0 returns 7 and writes nothing, bufferSize 4 writes 3 characters and a NUL and
// returns 7, and bufferSize 7 writes everything and returns VI_SUCCESS.
ViStatus CopyOut(const std::string& text, ViInt32 bufferSize, ViChar* value) {
    if (bufferSize < 0) return Fail(IVICONFIG_ERROR_INVALID_ARGUMENT, "the buffer size is negative");
    // The cap keeps the cast within ViInt32. A larger size could otherwise turn negative and read
    // as an error status instead of a positive warning.
    const ViInt32 needed = static_cast<ViInt32>(std::min<std::size_t>(text.size() + 1, 0x7FFFFFFF));
    // This test precedes the null check because a size query may pass a null buffer.
    if (bufferSize == 0) return needed;
    if (value == nullptr) return Fail(IVICONFIG_ERROR_NULL_POINTER, "the value buffer is a null pointer");
    // bufferSize is at least 1 here, so the subtraction cannot wrap. With bufferSize 1 nothing is
    // copied and only the terminator is written.
    const std::size_t copied = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferSize) - 1);
    std::memcpy(value, text.data(), copied);
    value[copied] = '\0';
    return copied == text.size() ? VI_SUCCESS : needed;
}

// The type under which a property can be read. None covers both a property the object does not
// have and the value of a structure, and ResolveValue has to tell these two apart.
enum class ValueType { None, String, Boolean, Int32, Real64 };

const char* TypeName(ValueType type) {
    switch (type) {
        case ValueType::String:
            return "string";
        case ValueType::Boolean:
            return "ViBoolean";
        case ValueType::Int32:
            return "ViInt32";
        case ValueType::Real64:
            return "ViReal64";
        case ValueType::None:
            break;
    }
    return "none";
}

// The failure for reading property `id` as `wanted` when the object does not have it as such.
ViStatus WrongProperty(const char* kind, ViInt32 id, ValueType actual, ValueType wanted) {
    // None means the id is unknown for this kind of object; any other actual type means the
    // property exists but was read through the wrong getter. Reading property 4 of a driver
    // session as a string gives a type mismatch, while property 3 gives an invalid property.
    if (actual == ValueType::None)
        return Fail(IVICONFIG_ERROR_INVALID_PROPERTY,
                    "property " + std::to_string(id) + " is not a property of a " + kind);
    return Fail(IVICONFIG_ERROR_TYPE_MISMATCH, "property " + std::to_string(id) + " of a " + kind + " is a " +
                                                   TypeName(actual) + ", not a " + TypeName(wanted));
}

// ---- driver sessions -------------------------------------------------------------------

const bool* SessionFlag(const DriverSession& s, ViInt32 id) {
    // Null means that the id is not a flag; it says nothing about the flag's value. The result
    // points into the session, so it is valid only as long as the content is. SessionPropertyType
    // relies on this same switch, so a flag added here is classified for error messages as well.
    switch (id) {
        case IVICONFIG_VAL_DRIVER_SESSION_CACHE:
            return &s.cache;
        case IVICONFIG_VAL_DRIVER_SESSION_INTERCHANGE_CHECK:
            return &s.interchangeCheck;
        case IVICONFIG_VAL_DRIVER_SESSION_QUERY_INSTR_STATUS:
            return &s.queryInstrStatus;
        case IVICONFIG_VAL_DRIVER_SESSION_RANGE_CHECK:
            return &s.rangeCheck;
        case IVICONFIG_VAL_DRIVER_SESSION_RECORD_COERCIONS:
            return &s.recordCoercions;
        case IVICONFIG_VAL_DRIVER_SESSION_SIMULATE:
            return &s.simulate;
        default:
            return nullptr;
    }
}

// The text counterpart of SessionFlag, with null again meaning that the id is not one of these
// properties. An empty text is still a non-null result, so it reads as an empty string and not as
// an error.
const std::string* SessionText(const DriverSession& s, ViInt32 id) {
    switch (id) {
        case IVICONFIG_VAL_NAME:
            return &s.name;
        case IVICONFIG_VAL_DESCRIPTION:
            return &s.description;
        case IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP:
            return &s.driverSetup;
        default:
            return nullptr;
    }
}

// Asks the two lookups instead of keeping its own list of ids, so the reported type cannot drift
// from what can be read. Id 9 gives Boolean, id 10 gives String and id 3 gives None.
ValueType SessionPropertyType(const DriverSession& s, ViInt32 id) {
    if (SessionFlag(s, id) != nullptr) return ValueType::Boolean;
    if (SessionText(s, id) != nullptr) return ValueType::String;
    return ValueType::None;
}

// ---- data components -------------------------------------------------------------------

ValueType DataValueType(DataKind kind) {
    // A structure maps to None because it has members but no value. ResolveValue relies on this to
    // reject a structure whichever type is wanted.
    switch (kind) {
        case DataKind::String:
            return ValueType::String;
        case DataKind::Integer:
            return ValueType::Int32;
        case DataKind::Real:
            return ValueType::Real64;
        case DataKind::Boolean:
            return ValueType::Boolean;
        case DataKind::Structure:
            return ValueType::None;
    }
    return ValueType::None;
}

// Covers the properties that are text whatever the component's kind. The value property is left
// out on purpose, since its type depends on the kind; callers see null for it and have to handle
// it themselves.
const std::string* DataText(const DataComponent& d, ViInt32 id) {
    switch (id) {
        case IVICONFIG_VAL_DATA_COMPONENT_NAME:
            return &d.name;
        case IVICONFIG_VAL_DESCRIPTION:
            return &d.description;
        case IVICONFIG_VAL_DATA_COMPONENT_TYPE:
            return &d.typeName;
        default:
            return nullptr;
    }
}

// The type of the value property follows the component, while the other properties are fixed. For
// an integer component, id 9 gives Int32, id 7 gives String and id 5 gives None.
ValueType DataPropertyType(const DataComponent& d, ViInt32 id) {
    if (DataText(d, id) != nullptr) return ValueType::String;
    if (id == IVICONFIG_VAL_DATA_COMPONENT_VALUE) return DataValueType(d.kind);
    return ValueType::None;
}

// Resolves a data component whose value (property 9) is read as `wanted`.
ViStatus ResolveValue(IviConfigHandle item, ViInt32 id, ValueType wanted, HandleEntry& entry, const DataComponent*& d) {
    // Accepts any property id, not just the value: GetDataComponentString also comes here for the
    // name, description and type name. The d it hands back points into the content carried by
    // entry, so the caller keeps entry in scope while using d. On a type failure d is already set,
    // so callers must go by the status and not by d.
    const DataComponentRef* ref = nullptr;
    const ViStatus status = Resolve(item, entry, ref);
    if (status < VI_SUCCESS) return status;
    d = ref->item;
    const ValueType actual = DataPropertyType(*d, id);
    if (actual == wanted) return VI_SUCCESS;
    // A structure's value has the type None, which WrongProperty would report as an unknown
    // property. Catching it first gives the type mismatch that the public header promises.
    if (id == IVICONFIG_VAL_DATA_COMPONENT_VALUE && d->kind == DataKind::Structure)
        return Fail(IVICONFIG_ERROR_TYPE_MISMATCH,
                    "data component " + Quoted(d->name) + " is a structure: it has no value of its own, only members");
    // There is no conversion between value types. An integer component read as ViReal64 ends here,
    // with the component's own type name in the message.
    if (id == IVICONFIG_VAL_DATA_COMPONENT_VALUE)
        return Fail(IVICONFIG_ERROR_TYPE_MISMATCH, "data component " + Quoted(d->name) + " is of type " +
                                                       Quoted(d->typeName) + ", so its value is not a " +
                                                       TypeName(wanted));
    // What remains is not the value property: either a text property read as another type, such as
    // the name read as ViInt32, or an id that data components do not have.
    return WrongProperty(DataComponentRef::kKind, id, actual, wanted);
}

// ---- collections -----------------------------------------------------------------------

template <class CollectionRef>
ViStatus CountOf(IviConfigHandle collection, ViInt32& count) {
    // Works for the collection references that carry an items pointer. On failure count is left as
    // the caller passed it.
    HandleEntry entry;
    const CollectionRef* ref = nullptr;
    const ViStatus status = Resolve(collection, entry, ref);
    if (status < VI_SUCCESS) return status;
    count = static_cast<ViInt32>(ref->items->size());
    return VI_SUCCESS;
}

// Looks up one element by its 1-based index and issues a new handle for it. With 3 items, index 3
// yields element 2 of the container, while 0 and 4 are out of range. In an empty collection every
// index fails.
template <class CollectionRef, class ItemRef>
ViStatus ItemAt(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item) {
    HandleEntry entry;
    const CollectionRef* ref = nullptr;
    const ViStatus status = Resolve(collection, entry, ref);
    if (status < VI_SUCCESS) return status;
    const std::size_t size = ref->items->size();
    // The lower bound is tested before the cast because index 0 would pass the size comparison,
    // and subtracting 1 from it would then wrap to a huge subscript.
    if (index < 1 || static_cast<std::size_t>(index) > size)
        return Fail(IVICONFIG_ERROR_INDEX_OUT_OF_RANGE, "index " + std::to_string(index) + " is outside 1.." +
                                                            std::to_string(size) + " of this " + CollectionRef::kKind);
    // The new reference is the address of the element inside the store content, not a copy. It
    // stays valid only while that content exists and its container is not changed.
    return Derive(entry, ItemRef{&(*ref->items)[static_cast<std::size_t>(index) - 1]}, item);
}

}  // namespace

// ---- the store -------------------------------------------------------------------------

ViStatus Initialize(IviConfigHandle& store) { return HandleTable::Instance().AddStore(store); }

// The kind is checked first because Dispose takes any handle number; without Resolve, closing a
// session handle would quietly dispose of it instead of failing.
ViStatus Close(IviConfigHandle store) {
    HandleEntry entry;
    const StoreObject* ref = nullptr;
    const ViStatus status = Resolve(store, entry, ref);
    if (status < VI_SUCCESS) return status;
    // Resolving and disposing are two separate table calls, so another thread can close the store
    // in between. Only the call whose Dispose succeeds reports VI_SUCCESS.
    if (!HandleTable::Instance().Dispose(store))
        return Fail(IVICONFIG_ERROR_INVALID_HANDLE, "handle " + Number(store) + " was closed by another call");
    return VI_SUCCESS;
}

// location must not be null, as its first character is read without a check. The file is loaded
// into a local first and handed to the table only after success, so a failed load does not replace
// what the store already held.
ViStatus Deserialize(IviConfigHandle store, const char* location) {
    HandleEntry entry;
    const StoreObject* ref = nullptr;
    ViStatus status = Resolve(store, entry, ref);
    if (status < VI_SUCCESS) return status;
    if (location[0] == '\0')
        return Fail(IVICONFIG_ERROR_DESERIALIZE_FAILED,
                    "no configuration store location was given (the location is empty)");
    std::shared_ptr<const StoreContent> content;
    std::string error;
    status = LoadStoreFile(location, content, error);
    // The loader's own status and error text become the pending error, so the description can say
    // what was wrong with the file.
    if (status < VI_SUCCESS) return Fail(status, error);
    // The store is looked up again by number because it may have been closed while the file was
    // being read. In that case the loaded content is not installed and the call fails.
    if (!HandleTable::Instance().SetStoreContent(store, std::move(content)))
        return Fail(IVICONFIG_ERROR_INVALID_HANDLE, "handle " + Number(store) + " was closed while the store loaded");
    return VI_SUCCESS;
}

// Uses plain Resolve and not ResolveLoadedStore, so that the locations can be read before anything
// is loaded, for example to find out which file to deserialize.
ViStatus GetStoreString(IviConfigHandle store, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value) {
    HandleEntry entry;
    const StoreObject* ref = nullptr;
    const ViStatus status = Resolve(store, entry, ref);
    if (status < VI_SUCCESS) return status;
    switch (propertyId) {
        case IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION:
            return CopyOut(MasterLocation(), bufferSize, value);
        case IVICONFIG_VAL_CONFIG_STORE_ACTUAL_LOCATION:
            // Before the first load this yields an empty string, so a size query returns 1, the
            // room for the terminator alone.
            return CopyOut(entry.content ? entry.content->location : std::string(), bufferSize, value);
        case IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION:
            return CopyOut(ProcessDefaultLocation(), bufferSize, value);
        default:
            // The properties handled above are the ones a store has, and they are strings, so any
            // other id is unknown and never a type mismatch.
            return WrongProperty(StoreObject::kKind, propertyId, ValueType::None, ValueType::String);
    }
}

// Unlike Close, this does not check the kind, so it accepts a handle to any object, including a
// store. Disposing of the same handle twice fails the second time.
ViStatus DisposeHandle(IviConfigHandle handle) {
    if (handle == 0) return Fail(IVICONFIG_ERROR_INVALID_HANDLE, "the handle is 0 (null)");
    if (!HandleTable::Instance().Dispose(handle))
        return Fail(
            IVICONFIG_ERROR_INVALID_HANDLE,
            "handle " + Number(handle) + " is not live: it was never issued, was disposed, or its store was closed");
    return VI_SUCCESS;
}

// Reports the pending error without calling Fail, so reading it neither replaces nor clears it. A
// description that does not fit is cut without a size warning, because the return value is already
// taken by the pending code.
ViStatus GetError(ViInt32 bufferSize, ViChar* description) {
    if (bufferSize > 0 && description != nullptr) {
        const std::string& text = PendingDescription();
        const std::size_t copied = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferSize) - 1);
        std::memcpy(description, text.data(), copied);
        description[copied] = '\0';
    }
    return PendingCode();
}

// ---- driver sessions and what they refer to --------------------------------------------

ViStatus GetDriverSession(IviConfigHandle store, const char* name, IviConfigHandle& session) {
    // The name is folded once and looked up in two maps in turn. Error messages quote the name as
    // the caller wrote it, not the folded key.
    HandleEntry entry;
    const ViStatus status = ResolveLoadedStore(store, entry);
    if (status < VI_SUCCESS) return status;
    const StoreContent& content = *entry.content;
    const std::string key = FoldName(name);
    // A logical name wins over a driver session of the same name.
    auto found = content.logicalNames.find(key);
    // Both maps must keep the same type, since one iterator variable serves for both, and each
    // must hold positions in driverSessions, since the result is used as that index whichever map
    // matched.
    if (found == content.logicalNames.end()) {
        found = content.sessionsByName.find(key);
        if (found == content.sessionsByName.end())
            return Fail(IVICONFIG_ERROR_SESSION_NOT_FOUND, "no logical name or driver session is named " +
                                                               Quoted(name) + " in the configuration store " +
                                                               Quoted(content.location));
    }
    return Derive(entry, SessionRef{&content.driverSessions[found->second]}, session);
}

// value is written only on success. The second lookup, through SessionPropertyType, happens only
// on failure and decides between an unknown property and one of another type.
ViStatus GetSessionBoolean(IviConfigHandle session, ViInt32 propertyId, ViBoolean& value) {
    HandleEntry entry;
    const SessionRef* ref = nullptr;
    const ViStatus status = Resolve(session, entry, ref);
    if (status < VI_SUCCESS) return status;
    const bool* flag = SessionFlag(*ref->session, propertyId);
    if (flag == nullptr)
        return WrongProperty(SessionRef::kKind, propertyId, SessionPropertyType(*ref->session, propertyId),
                             ValueType::Boolean);
    value = *flag ? VI_TRUE : VI_FALSE;
    return VI_SUCCESS;
}

ViStatus GetSessionString(IviConfigHandle session, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value) {
    HandleEntry entry;
    const SessionRef* ref = nullptr;
    const ViStatus status = Resolve(session, entry, ref);
    if (status < VI_SUCCESS) return status;
    const std::string* text = SessionText(*ref->session, propertyId);
    if (text == nullptr)
        return WrongProperty(SessionRef::kKind, propertyId, SessionPropertyType(*ref->session, propertyId),
                             ValueType::String);
    return CopyOut(*text, bufferSize, value);
}

// When the session names no module this succeeds without touching module, so the caller must have
// set it to 0 beforehand for the result to read as the null handle.
ViStatus GetSessionModule(IviConfigHandle session, IviConfigHandle& module) {
    HandleEntry entry;
    const SessionRef* ref = nullptr;
    const ViStatus status = Resolve(session, entry, ref);
    if (status < VI_SUCCESS) return status;
    if (!ref->session->softwareModule) return VI_SUCCESS;  // none: the null handle
    // The session stores a position and not a pointer, so it has to be applied to the content of
    // the same entry. Used with another load's content, it could select an unrelated module.
    return Derive(entry, ModuleRef{&entry.content->softwareModules[*ref->session->softwareModule]}, module);
}

// Follows the same rule as GetSessionModule: a session without an asset is a success that leaves
// asset as it was passed in.
ViStatus GetSessionAsset(IviConfigHandle session, IviConfigHandle& asset) {
    HandleEntry entry;
    const SessionRef* ref = nullptr;
    const ViStatus status = Resolve(session, entry, ref);
    if (status < VI_SUCCESS) return status;
    if (!ref->session->hardwareAsset) return VI_SUCCESS;  // none: the null handle
    return Derive(entry, AssetRef{&entry.content->hardwareAssets[*ref->session->hardwareAsset]}, asset);
}

ViStatus GetAssetString(IviConfigHandle asset, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value) {
    HandleEntry entry;
    const AssetRef* ref = nullptr;
    const ViStatus status = Resolve(asset, entry, ref);
    if (status < VI_SUCCESS) return status;
    switch (propertyId) {
        case IVICONFIG_VAL_NAME:
            return CopyOut(ref->asset->name, bufferSize, value);
        case IVICONFIG_VAL_DESCRIPTION:
            return CopyOut(ref->asset->description, bufferSize, value);
        case IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR:
            return CopyOut(ref->asset->ioResourceDescriptor, bufferSize, value);
        default:
            return WrongProperty(AssetRef::kKind, propertyId, ValueType::None, ValueType::String);
    }
}

// ---- software modules ------------------------------------------------------------------

ViStatus GetModuleCollection(IviConfigHandle store, IviConfigHandle& collection) {
    // The collection reference is empty because the modules are found through the content that
    // travels with the handle. This is why the store has to be loaded first: GetModuleByName
    // dereferences that content without a check.
    HandleEntry entry;
    const ViStatus status = ResolveLoadedStore(store, entry);
    if (status < VI_SUCCESS) return status;
    return Derive(entry, ModuleCollectionRef{}, collection);
}

ViStatus GetModuleByName(IviConfigHandle collection, const char* name, IviConfigHandle& module) {
    HandleEntry entry;
    const ModuleCollectionRef* ref = nullptr;
    const ViStatus status = Resolve(collection, entry, ref);
    if (status < VI_SUCCESS) return status;
    const StoreContent& content = *entry.content;
    // The map is searched with the folded name, so its keys must have been folded in the same way
    // for a match that ignores case.
    auto found = content.modulesByName.find(FoldName(name));
    if (found == content.modulesByName.end())
        return Fail(IVICONFIG_ERROR_NOT_FOUND, "no software module is named " + Quoted(name) +
                                                   " in the configuration store " + Quoted(content.location));
    return Derive(entry, ModuleRef{&content.softwareModules[found->second]}, module);
}

// ---- data components -------------------------------------------------------------------

ViStatus GetComponentDataComponents(IviConfigHandle component, IviConfigHandle& collection) {
    // Resolve accepts a single kind, while both driver sessions and software modules own data
    // components. The zero and liveness checks are therefore repeated here, and the two kinds are
    // then tried in turn.
    if (component == 0)
        return Fail(IVICONFIG_ERROR_INVALID_HANDLE,
                    "the handle is 0 (null) where a driver session or software module handle is needed");
    std::optional<HandleEntry> entry = HandleTable::Instance().Find(component);
    if (!entry)
        return Fail(
            IVICONFIG_ERROR_INVALID_HANDLE,
            "handle " + Number(component) + " is not live: it was never issued, was disposed, or its store was closed");
    // The owner's name goes along with the items so that a later failed lookup by name can say
    // whose components were searched.
    if (const SessionRef* s = std::get_if<SessionRef>(&entry->object))
        return Derive(*entry, DataComponentCollectionRef{&s->session->dataComponents, &s->session->name}, collection);
    if (const ModuleRef* m = std::get_if<ModuleRef>(&entry->object))
        return Derive(*entry, DataComponentCollectionRef{&m->module->dataComponents, &m->module->name}, collection);
    return Fail(IVICONFIG_ERROR_INVALID_HANDLE, "handle " + Number(component) + " is a " + KindOf(entry->object) +
                                                    " handle, not a driver session or software module handle");
}

// Members are wrapped in the same collection reference as the components of a session or module.
// The count, by-name and by-index calls therefore work on them unchanged, and a structure nested
// in a structure is reached by repeating the step.
ViStatus GetStructureMembers(IviConfigHandle structure, IviConfigHandle& collection) {
    HandleEntry entry;
    const DataComponentRef* ref = nullptr;
    const ViStatus status = Resolve(structure, entry, ref);
    if (status < VI_SUCCESS) return status;
    const DataComponent& d = *ref->item;
    if (d.kind != DataKind::Structure)
        return Fail(IVICONFIG_ERROR_TYPE_MISMATCH, "data component " + Quoted(d.name) + " is of type " +
                                                       Quoted(d.typeName) + ", not a structure, so it has no members");
    return Derive(entry, DataComponentCollectionRef{&d.members, &d.name}, collection);
}

ViStatus GetDataComponentByName(IviConfigHandle collection, const char* name, IviConfigHandle& item) {
    HandleEntry entry;
    const DataComponentCollectionRef* ref = nullptr;
    const ViStatus status = Resolve(collection, entry, ref);
    if (status < VI_SUCCESS) return status;
    // A linear scan in stored order, so if two components have equal names the first one wins; the
    // later one can still be reached by index.
    for (const DataComponent& d : *ref->items)
        if (NamesEqual(d.name, name)) return Derive(entry, DataComponentRef{&d}, item);
    return Fail(IVICONFIG_ERROR_DATA_COMPONENT_NOT_FOUND,
                Quoted(*ref->ownerName) + " has no data component named " + Quoted(name));
}

ViStatus GetDataComponentCount(IviConfigHandle collection, ViInt32& count) {
    return CountOf<DataComponentCollectionRef>(collection, count);
}

ViStatus GetDataComponentByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item) {
    return ItemAt<DataComponentCollectionRef, DataComponentRef>(collection, index, item);
}

ViStatus GetDataComponentString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value) {
    HandleEntry entry;
    const DataComponent* d = nullptr;
    const ViStatus status = ResolveValue(item, propertyId, ValueType::String, entry, d);
    if (status < VI_SUCCESS) return status;
    const std::string* text = DataText(*d, propertyId);
    // A null text means the id was the value property, since DataText knows the other string
    // properties. ResolveValue has already made sure that the component is a string, so
    // stringValue is the member to read.
    return CopyOut(text != nullptr ? *text : d->stringValue, bufferSize, value);
}

ViStatus GetDataComponentInt32(IviConfigHandle item, ViInt32 propertyId, ViInt32& value) {
    HandleEntry entry;
    const DataComponent* d = nullptr;
    const ViStatus status = ResolveValue(item, propertyId, ValueType::Int32, entry, d);
    if (status < VI_SUCCESS) return status;
    // Which value member applies depends on the component's kind. ResolveValue has confirmed an
    // integer component and the value property by this point, so no further check is needed.
    value = d->integerValue;
    return VI_SUCCESS;
}

// Only real components pass; an integer one is refused rather than widened, so a caller that
// accepts both has to check the type name or try both getters.
ViStatus GetDataComponentReal64(IviConfigHandle item, ViInt32 propertyId, ViReal64& value) {
    HandleEntry entry;
    const DataComponent* d = nullptr;
    const ViStatus status = ResolveValue(item, propertyId, ValueType::Real64, entry, d);
    if (status < VI_SUCCESS) return status;
    value = d->realValue;
    return VI_SUCCESS;
}

ViStatus GetDataComponentBoolean(IviConfigHandle item, ViInt32 propertyId, ViBoolean& value) {
    HandleEntry entry;
    const DataComponent* d = nullptr;
    const ViStatus status = ResolveValue(item, propertyId, ValueType::Boolean, entry, d);
    if (status < VI_SUCCESS) return status;
    // The bool is mapped explicitly to the 16-bit VI_TRUE or VI_FALSE that the interface promises.
    value = d->booleanValue ? VI_TRUE : VI_FALSE;
    return VI_SUCCESS;
}

// ---- virtual names and ranges ----------------------------------------------------------

ViStatus GetVirtualNames(IviConfigHandle session, IviConfigHandle& collection) {
    // A session without virtual names still gets a collection handle, whose count is 0, so callers
    // need no special case for it.
    HandleEntry entry;
    const SessionRef* ref = nullptr;
    const ViStatus status = Resolve(session, entry, ref);
    if (status < VI_SUCCESS) return status;
    return Derive(entry, VirtualNameCollectionRef{&ref->session->virtualNames}, collection);
}

ViStatus GetVirtualNameCount(IviConfigHandle collection, ViInt32& count) {
    return CountOf<VirtualNameCollectionRef>(collection, count);
}

ViStatus GetVirtualNameByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item) {
    return ItemAt<VirtualNameCollectionRef, VirtualNameRef>(collection, index, item);
}

ViStatus GetVirtualNameString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value) {
    HandleEntry entry;
    const VirtualNameRef* ref = nullptr;
    const ViStatus status = Resolve(item, entry, ref);
    if (status < VI_SUCCESS) return status;
    switch (propertyId) {
        case IVICONFIG_VAL_VIRTUAL_NAME_NAME:
            return CopyOut(ref->item->name, bufferSize, value);
        case IVICONFIG_VAL_VIRTUAL_NAME_MAP_TO:
            return CopyOut(ref->item->mapTo, bufferSize, value);
        default:
            return WrongProperty(VirtualNameRef::kKind, propertyId, ValueType::None, ValueType::String);
    }
}

ViStatus GetVirtualRanges(IviConfigHandle virtualName, IviConfigHandle& collection) {
    // The ranges belong to one virtual name, so the handle needed here is that of an item and not
    // of the virtual name collection.
    HandleEntry entry;
    const VirtualNameRef* ref = nullptr;
    const ViStatus status = Resolve(virtualName, entry, ref);
    if (status < VI_SUCCESS) return status;
    return Derive(entry, VirtualRangeCollectionRef{&ref->item->ranges}, collection);
}

ViStatus GetVirtualRangeCount(IviConfigHandle collection, ViInt32& count) {
    return CountOf<VirtualRangeCollectionRef>(collection, count);
}

ViStatus GetVirtualRangeByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item) {
    return ItemAt<VirtualRangeCollectionRef, VirtualRangeRef>(collection, index, item);
}

// The properties of a range are integers, so an unknown id, such as 1, is reported as invalid and
// never as a type mismatch. value is left alone in that case.
ViStatus GetVirtualRangeInt32(IviConfigHandle item, ViInt32 propertyId, ViInt32& value) {
    HandleEntry entry;
    const VirtualRangeRef* ref = nullptr;
    const ViStatus status = Resolve(item, entry, ref);
    if (status < VI_SUCCESS) return status;
    switch (propertyId) {
        case IVICONFIG_VAL_VIRTUAL_RANGE_MIN:
            value = ref->item->min;
            return VI_SUCCESS;
        case IVICONFIG_VAL_VIRTUAL_RANGE_MAX:
            value = ref->item->max;
            return VI_SUCCESS;
        case IVICONFIG_VAL_VIRTUAL_RANGE_STARTING_PHYSICAL_INDEX:
            value = ref->item->startingPhysicalIndex;
            return VI_SUCCESS;
        default:
            return WrongProperty(VirtualRangeRef::kKind, propertyId, ValueType::None, ValueType::Int32);
    }
}

// ---- physical names --------------------------------------------------------------------

ViStatus GetPhysicalNames(IviConfigHandle module, IviConfigHandle& collection) {
    // Only a software module handle is accepted here. A driver session handle is rejected even
    // though it works for data components, so callers first go from the session to its module.
    HandleEntry entry;
    const ModuleRef* ref = nullptr;
    const ViStatus status = Resolve(module, entry, ref);
    if (status < VI_SUCCESS) return status;
    return Derive(entry, PhysicalNameCollectionRef{&ref->module->physicalNames}, collection);
}

ViStatus GetPhysicalNameCount(IviConfigHandle collection, ViInt32& count) {
    return CountOf<PhysicalNameCollectionRef>(collection, count);
}

ViStatus GetPhysicalNameByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item) {
    return ItemAt<PhysicalNameCollectionRef, PhysicalNameRef>(collection, index, item);
}

// Both properties are strings held by the physical name itself, so no further handle is needed to
// learn which repeated capability it belongs to.
ViStatus GetPhysicalNameString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value) {
    HandleEntry entry;
    const PhysicalNameRef* ref = nullptr;
    const ViStatus status = Resolve(item, entry, ref);
    if (status < VI_SUCCESS) return status;
    switch (propertyId) {
        case IVICONFIG_VAL_PHYSICAL_NAME_NAME:
            return CopyOut(ref->item->name, bufferSize, value);
        case IVICONFIG_VAL_PHYSICAL_NAME_RC_NAME:
            return CopyOut(ref->item->repCapName, bufferSize, value);
        default:
            return WrongProperty(PhysicalNameRef::kKind, propertyId, ValueType::None, ValueType::String);
    }
}

}  // namespace ivicfg::ops
