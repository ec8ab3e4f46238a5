/*
 * Keeps an in-memory configuration store behind the IviConfig_ C functions, so that code under
 * test can read sessions, modules, assets and data components that a test has set up. SetStore
 * supplies the data, IviConfig_Initialize opens a store handle, and IviConfig_Deserialize takes a
 * private copy of the data. Lookups then hand out numeric handles whose table entries point into
 * that copy, and property getters read through them. Each C function passes through Run, which
 * handles logging and injected results and holds the single mutex while the work uses the shared
 * State. Closing a store invalidates its handles and releases its copies.
 */
#include "config_double.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "doubles_internal.hpp"

namespace doubles {
namespace config {
namespace {

// Tags what a handle refers to. The object pointer in Entry is untyped, so this tag is the sole
// evidence for the casts made after Find; an entry stored with the wrong kind would be read as the
// wrong type.
enum class Kind {
    Store,
    Session,
    Module,
    Asset,
    ModuleCollection,
    DataComponentCollection,
    DataComponent,
    VirtualNameCollection,
    VirtualName,
    VirtualRangeCollection,
    VirtualRange,
    PhysicalNameCollection,
    PhysicalName
};

// One row of the handle table. It owns nothing: the object belongs to a loaded copy held in
// State::loads.
struct Entry {
    Kind kind;
    // The store handle this entry descends from. A store entry names itself here, which lets
    // CloseStore remove the store and its dependents with one comparison.
    IviConfigHandle store;
    // Null for a store entry, whose data is found through State::loads instead.
    const void* object;  // the item, or the vector of a collection
};

// The last failure of one thread, as returned by IviConfig_GetError. The default values stand for
// a thread without an error.
struct PendingError {
    ViStatus code = VI_SUCCESS;
    std::string description;
};

// The shared state of the double. Fields are read and written with mutex held; the helpers that
// take a State& rely on their caller for that and do not lock.
struct State {
    std::mutex mutex;
    // Last number handed out. It only grows, so a disposed handle is not given to another object
    // and its later use is detected as invalid.
    IviConfigHandle lastHandle = 0;
    std::map<IviConfigHandle, Entry> entries;
    // Every load of a store stays alive until the store closes, so older handles stay valid.
    std::map<IviConfigHandle, std::vector<std::shared_ptr<const Store>>> loads;
    // Template for the next load. Open handles point into copies of it, so replacing it does not
    // disturb them.
    Store configured = DefaultStore();
    // Locations passed to IviConfig_Deserialize, in call order, including empty ones that were
    // refused.
    std::vector<std::string> locations;
    // Errors are kept per thread, so a failure on one thread does not overwrite what another is
    // about to read.
    std::map<std::thread::id, PendingError> pending;
};

// The static local is built on first use, and C++ makes that initialisation thread-safe. Callers
// must still lock the mutex before touching the fields.
State& TheState() {
    static State state;
    return state;
}

// Compares names and type words without regard to case. The size test must come first, because
// this form of std::equal would read past the end of a shorter b. The casts to unsigned char are
// needed since toupper is undefined for negative char values.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Records the error for the calling thread, replacing an earlier one, and returns the code so that
// callers can write "return Fail(...)". A later successful call leaves the record in place; it
// goes on ClearError, ResetState or the next failure.
ViStatus Fail(State& s, ViStatus code, std::string description) {
    s.pending[std::this_thread::get_id()] = PendingError{code, std::move(description)};
    return code;
}

ViStatus BadHandle(State& s, IviConfigHandle h) {
    return Fail(s, IVICONFIG_ERROR_INVALID_HANDLE, "invalid handle " + std::to_string(h));
}

// The entry of h when it is of the wanted kind; otherwise sets the error and yields null.
const Entry* Find(State& s, IviConfigHandle h, Kind kind, ViStatus& status) {
    // A map node keeps its address until it is erased, so the returned pointer survives the
    // insertion done by NewHandle. It does not survive CloseStore or the disposal of that handle.
    auto it = s.entries.find(h);
    // An unknown handle and a live handle of another kind give the same error. Passing a session
    // where a module is expected therefore reports an invalid handle, not a type mismatch.
    if (h == 0 || it == s.entries.end() || it->second.kind != kind) {
        status = BadHandle(s, h);
        return nullptr;
    }
    // status is left untouched on success, so callers initialise it to VI_SUCCESS and look at it
    // only after a null result.
    return &it->second;
}

// Find plus the cast to the stored type. T must be the type that belongs to kind, with std::vector
// of the element type for a collection, as the cast is unchecked. Not suited to Kind::Store: its
// null object would look like a failure without any error set.
template <typename T>
const T* FindObject(State& s, IviConfigHandle h, Kind kind, ViStatus& status) {
    const Entry* e = Find(s, h, kind, status);
    return e ? static_cast<const T*>(e->object) : nullptr;
}

// The loaded store behind a store handle.
const Store* Loaded(State& s, IviConfigHandle store, ViStatus& status) {
    // Checking the handle first separates two failures: a bad handle gives INVALID_HANDLE, while
    // an open store without a successful Deserialize gives NOT_LOADED.
    if (!Find(s, store, Kind::Store, status)) return nullptr;
    auto it = s.loads.find(store);
    if (it == s.loads.end() || it->second.empty()) {
        status = Fail(s, IVICONFIG_ERROR_NOT_LOADED, "the store is not loaded");
        return nullptr;
    }
    // The newest load wins for new lookups. The raw pointer stays good when the vector grows,
    // because growth moves the shared_ptr objects and not the Store they own.
    return it->second.back().get();
}

// Adds a table entry and writes its number to out, which must not be null; callers check that
// beforehand. Asking twice for the same item yields two independent handles, each of which counts
// until it is disposed or its store is closed.
ViStatus NewHandle(State& s, Kind kind, IviConfigHandle store, const void* object, IviConfigHandle* out) {
    // Refuses before a 32-bit counter could wrap to 0, the value reserved for "no handle".
    if (s.lastHandle == 0xFFFFFFFFu) return Fail(s, IVICONFIG_ERROR_OUT_OF_MEMORY, "no handle left");
    const IviConfigHandle h = ++s.lastHandle;
    // A store argument of 0 marks a new store, which becomes its own parent. Starting from a fresh
    // state, Initialize creates handle 1 with store 1, and a session opened from it becomes handle
    // 2 with store 1.
    s.entries.emplace(h, Entry{kind, store == 0 ? h : store, object});
    *out = h;
    return VI_SUCCESS;
}

// Copies as much text as fits and reports truncation through the result. For "ZX4127" the needed
// size is 7: a buffer of 4 receives "ZX4" and the call returns 7, while a buffer of 7 receives
// everything and the call returns VI_SUCCESS. A positive size is not an error and leaves the
// pending error alone.
ViStatus CopyString(const std::string& text, ViInt32 bufferSize, ViChar* value) {
    const ViInt32 needed = static_cast<ViInt32>(text.size()) + 1;
    // A null or zero-sized buffer is a size query, not a failure, so callers can ask first and
    // allocate afterwards.
    if (bufferSize <= 0 || !value) return needed;
    // One byte is held back for the terminator. The subtraction cannot wrap because bufferSize is
    // at least 1 here.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferSize) - 1);
    text.copy(value, n);
    value[n] = '\0';
    return needed > bufferSize ? needed : VI_SUCCESS;
}

ViStatus BadProperty(State& s, ViInt32 id) {
    return Fail(s, IVICONFIG_ERROR_INVALID_PROPERTY, "invalid property " + std::to_string(id));
}

// A new handle to the owner's collection.
ViStatus OpenCollection(State& s, IviConfigHandle owner, Kind ownerKind, Kind collectionKind,
                        const void* (*select)(const void*), IviConfigHandle* out) {
    if (!out) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
    ViStatus status = VI_SUCCESS;
    const Entry* e = Find(s, owner, ownerKind, status);
    if (!e) return status;
    // The select function turns the untyped owner into the address of one of its vectors, so it
    // must match ownerKind. The new entry inherits the owner's store and therefore dies with it.
    // It points into the same loaded copy as the owner, even if the store has been loaded again
    // since.
    return NewHandle(s, collectionKind, e->store, select(e->object), out);
}

// T is the element type and must agree with kind. An empty collection is a success with count 0,
// since the pointer tested below is to the vector and not to its first element.
template <typename T>
ViStatus CountItems(State& s, IviConfigHandle collection, Kind kind, ViInt32* count) {
    if (!count) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
    ViStatus status = VI_SUCCESS;
    const auto* items = FindObject<std::vector<T>>(s, collection, kind, status);
    if (!items) return status;
    *count = static_cast<ViInt32>(items->size());
    return VI_SUCCESS;
}

// Opens a handle to one element of a collection, counting from 1. The item handle does not depend
// on the collection handle, which may be disposed while the item is still in use.
template <typename T>
ViStatus ItemAt(State& s, IviConfigHandle collection, Kind kind, Kind itemKind, ViInt32 index, IviConfigHandle* out) {
    if (!out) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
    ViStatus status = VI_SUCCESS;
    const Entry* e = Find(s, collection, kind, status);
    if (!e) return status;
    const auto* items = static_cast<const std::vector<T>*>(e->object);
    // The lower bound is tested first so that a negative index is not converted to a huge unsigned
    // value. With three items, 1 to 3 are accepted, 0 and 4 are refused, and index 3 reads element
    // 2 of the vector.
    if (index < 1 || static_cast<std::size_t>(index) > items->size()) {
        return Fail(s, IVICONFIG_ERROR_INDEX_OUT_OF_RANGE, "index " + std::to_string(index) + " out of range");
    }
    // The element address stays valid because loaded stores are const and their vectors never
    // change size.
    return NewHandle(s, itemKind, e->store, &(*items)[static_cast<std::size_t>(index) - 1], out);
}

// Linear search without regard to case; the first of several equal names wins. A miss returns null
// without setting an error, because callers report different codes for it.
template <typename T>
const T* ByName(const std::vector<T>& items, const std::string& name) {
    for (const T& item : items) {
        if (EqualNoCase(item.name, name)) return &item;
    }
    return nullptr;
}

// The type of a data component's value.
enum class ValueType { String, Integer, Real, Boolean, Other };
// Maps the free-text type to the getter that may read it. Any other word, "structure" included,
// becomes Other, which no value getter asks for, so such a component has no readable value.
ValueType TypeOf(const DataComponent& c) {
    if (EqualNoCase(c.type, "string")) return ValueType::String;
    if (EqualNoCase(c.type, "integer")) return ValueType::Integer;
    if (EqualNoCase(c.type, "real")) return ValueType::Real;
    if (EqualNoCase(c.type, "boolean")) return ValueType::Boolean;
    return ValueType::Other;
}

// Value of a data component read with the getter of type wanted.
const DataComponent* ValueItem(State& s, IviConfigHandle item, ViInt32 id, ValueType wanted, ViStatus& status) {
    const auto* c = FindObject<DataComponent>(s, item, Kind::DataComponent, status);
    if (!c) return nullptr;
    // The property id is checked before the type, so an unknown id is reported as such even on a
    // component of another type.
    if (id != IVICONFIG_VAL_DATA_COMPONENT_VALUE) {
        status = BadProperty(s, id);
        return nullptr;
    }
    // The types must match exactly; nothing is converted. Reading an "integer" component with the
    // Real64 getter is a mismatch.
    if (TypeOf(*c) != wanted) {
        status =
            Fail(s, IVICONFIG_ERROR_TYPE_MISMATCH, "data component '" + c->name + "' is of type '" + c->type + "'");
        return nullptr;
    }
    return c;
}

std::string N(long long v) { return std::to_string(v); }

// One C function: log, injected failure, lock, work; no exception leaves it.
template <typename Work>
ViStatus Run(const char* function, std::vector<std::string> args, Work&& work) {
    try {
        // Enter is called before the mutex is taken. When it supplies a result, the work is
        // skipped entirely: outputs stay unwritten and no handle is created, even if the injected
        // status is a success.
        if (auto injected = doubles::detail::Enter(function, std::move(args))) {
            State& s = TheState();
            std::lock_guard<std::mutex> lock(s.mutex);
            // Negative codes are errors and become the thread's pending error, so GetError agrees
            // with the injected result. Injected successes and positive statuses leave it as it
            // was.
            if (*injected < VI_SUCCESS) Fail(s, *injected, std::string("injected failure in ") + function);
            return *injected;
        }
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The work runs with the mutex held. It must not call an IviConfig_ function or another
        // function that locks, because std::mutex is not recursive; shared steps such as
        // CloseStore therefore take the State directly.
        return work(s);
    } catch (const std::bad_alloc&) {
        // Exceptions must not cross the C boundary. Here and below only the return value carries
        // the failure; no pending error is recorded.
        return IVICONFIG_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return IVICONFIG_ERROR_OUT_OF_MEMORY;
    }
}

}  // namespace

// The starting content, used both for the first State and by ResetState, so the first test and
// later ones begin alike. It adds one software module whose remaining fields are empty.
Store DefaultStore() {
    Store store;
    store.softwareModules.push_back(SoftwareModule{"ZX4127", {}, {}});
    return store;
}

// Takes effect at the next Deserialize. Stores already loaded keep their copy; a store opened but
// not yet loaded sees the new locations at once, because its property getter falls back to this
// data.
void SetStore(Store s) {
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.configured = std::move(s);
}

// Counts live handles of every kind, store handles included. After Initialize and one
// GetDriverSession the count is up by 2, and closing that store brings it back down, so a leftover
// count reveals handles that were not released.
std::size_t OpenHandleCount() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entries.size();
}

// Returns a copy, so the caller can inspect it without the lock while other threads go on loading.
std::vector<std::string> DeserializedLocations() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.locations;
}

namespace detail {
// Returns to the starting content and invalidates the open handles. lastHandle is deliberately
// absent here: since numbering continues, a handle kept from before the reset cannot match a new
// one.
void ResetState() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Entries and loads must go under the same lock, because entries point into the loads and
    // would dangle without them.
    s.entries.clear();
    s.loads.clear();
    s.configured = DefaultStore();
    s.locations.clear();
    s.pending.clear();
}
}  // namespace detail

}  // namespace config
}  // namespace doubles

using namespace doubles::config;
using doubles::Text;

namespace {
// Shared by Close and DisposeHandle, and called with the mutex held. Other stores and their
// handles are untouched.
ViStatus CloseStore(State& s, IviConfigHandle store) {
    ViStatus status = VI_SUCCESS;
    if (!Find(s, store, Kind::Store, status)) return status;
    for (auto it = s.entries.begin(); it != s.entries.end();) {
        // erase returns the following element, which is why the loop header has no increment. The
        // store's own entry carries its own handle and is removed in the same pass.
        it = it->second.store == store ? s.entries.erase(it) : std::next(it);
    }
    // Frees the loaded copies. This is sound only together with the sweep above, which removed the
    // entries pointing into them.
    s.loads.erase(store);
    return VI_SUCCESS;
}

// Selectors for OpenCollection. Each casts the untyped owner back to one concrete type, so it may
// be paired only with the owner kind of that type: DriverSession with Session, SoftwareModule with
// Module, and so on.
const void* SessionDataComponents(const void* o) { return &static_cast<const DriverSession*>(o)->dataComponents; }
const void* ModuleDataComponents(const void* o) { return &static_cast<const SoftwareModule*>(o)->dataComponents; }
const void* Members(const void* o) { return &static_cast<const DataComponent*>(o)->members; }
const void* VirtualNames(const void* o) { return &static_cast<const DriverSession*>(o)->virtualNames; }
const void* Ranges(const void* o) { return &static_cast<const VirtualName*>(o)->ranges; }
const void* PhysicalNames(const void* o) { return &static_cast<const SoftwareModule*>(o)->physicalNames; }
}  // namespace

extern "C" {

// Opens an empty store handle. Sessions and modules can be looked up only after
// IviConfig_Deserialize has succeeded on it.
ViStatus IviConfig_Initialize(IviConfigHandle* store) {
    return Run("IviConfig_Initialize", {}, [&](State& s) -> ViStatus {
        if (!store) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        return NewHandle(s, Kind::Store, 0, nullptr, store);
    });
}

// Accepts a store handle only. Sessions, collections and items obtained from the store become
// invalid with it and need no disposal of their own.
ViStatus IviConfig_Close(IviConfigHandle store) {
    return Run("IviConfig_Close", {N(store)}, [&](State& s) { return CloseStore(s, store); });
}

ViStatus IviConfig_Deserialize(IviConfigHandle store, ViConstString location) {
    return Run("IviConfig_Deserialize", {N(store), Text(location)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        if (!Find(s, store, Kind::Store, status)) return status;
        if (!location) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null location");
        // Recorded before the check for an empty location, so a refused attempt is visible in
        // DeserializedLocations too. A bad store handle or a null location is not recorded.
        s.locations.push_back(location);
        // An empty location is the way to provoke a load failure. Other text is not opened as a
        // file; whatever it says, the content comes from the configured store.
        if (!*location) return Fail(s, IVICONFIG_ERROR_DESERIALIZE_FAILED, "cannot load the store from ''");
        // Appends a copy instead of replacing the last one. After a second Deserialize, a session
        // handle from the first load still reads the first copy, while new lookups use the second.
        s.loads[store].push_back(std::make_shared<const Store>(s.configured));
        return VI_SUCCESS;
    });
}

ViStatus IviConfig_GetConfigStorePropertyViString(IviConfigHandle store, ViInt32 propertyId, ViInt32 bufferSize,
                                                  ViChar value[]) {
    return Run("IviConfig_GetConfigStorePropertyViString", {N(store), N(propertyId), N(bufferSize)},
               [&](State& s) -> ViStatus {
                   ViStatus status = VI_SUCCESS;
                   if (!Find(s, store, Kind::Store, status)) return status;
                   auto it = s.loads.find(store);
                   // Unlike Loaded, this accepts a store that has not been loaded and reads the
                   // configured data, so a caller can ask for the locations first and pass one of
                   // them to Deserialize.
                   const Store& data = (it == s.loads.end() || it->second.empty()) ? s.configured : *it->second.back();
                   if (propertyId == IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION) {
                       return CopyString(data.masterLocation, bufferSize, value);
                   }
                   if (propertyId == IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION) {
                       return CopyString(data.processDefaultLocation, bufferSize, value);
                   }
                   return BadProperty(s, propertyId);
               });
}

// Releases one handle. Handles obtained from it remain usable, because they point into the loaded
// copy and not at the disposed entry.
ViStatus IviConfig_DisposeHandle(IviConfigHandle handle) {
    return Run("IviConfig_DisposeHandle", {N(handle)}, [&](State& s) -> ViStatus {
        auto it = s.entries.find(handle);
        if (handle == 0 || it == s.entries.end()) return BadHandle(s, handle);
        // A store needs the full close: erasing its entry alone would leave its descendants and
        // loaded copies behind.
        if (it->second.kind == Kind::Store) return CloseStore(s, handle);
        s.entries.erase(it);
        return VI_SUCCESS;
    });
}

// The return value is the stored error code, not the status of this call and not the size that
// CopyString computes. Reading does not clear the error, so a second call gives the same answer.
ViStatus IviConfig_GetError(ViInt32 bufferSize, ViChar description[]) {
    return Run("IviConfig_GetError", {N(bufferSize)}, [&](State& s) -> ViStatus {
        // Indexing creates a default entry for a thread that has none, which yields VI_SUCCESS and
        // an empty description.
        const PendingError error = s.pending[std::this_thread::get_id()];
        CopyString(error.description, bufferSize, description);
        return error.code;
    });
}

// Forgets the calling thread's error only, and succeeds when there is none.
ViStatus IviConfig_ClearError(void) {
    return Run("IviConfig_ClearError", {}, [&](State& s) -> ViStatus {
        s.pending.erase(std::this_thread::get_id());
        return VI_SUCCESS;
    });
}

// Opens a session by logical name or directly by session name. The store is checked before the
// arguments, so an unloaded store is reported even when a pointer is null.
ViStatus IviConfig_GetDriverSession(IviConfigHandle store, ViConstString name, IviConfigHandle* session) {
    return Run("IviConfig_GetDriverSession", {N(store), Text(name)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const Store* data = Loaded(s, store, status);
        if (!data) return status;
        if (!name || !session) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null pointer argument");
        // The name is taken as a session name unless a logical name matches, and a logical name
        // has priority over a session of the same name. With "scope" mapped to "BenchScope",
        // asking for "SCOPE" finds BenchScope. The mapping is followed once, so a target that is
        // itself a logical name is not resolved further.
        std::string sessionName = name;
        for (const auto& logical : data->logicalNames) {
            if (EqualNoCase(logical.first, name)) {
                sessionName = logical.second;
                break;
            }
        }
        const DriverSession* found = ByName(data->sessions, sessionName);
        if (!found) {
            // Reports the resolved name, which shows a logical name that points to a missing
            // session.
            return Fail(s, IVICONFIG_ERROR_SESSION_NOT_FOUND, "no driver session named '" + sessionName + "'");
        }
        return NewHandle(s, Kind::Session, store, found, session);
    });
}

ViStatus IviConfig_GetDriverSessionPropertyViBoolean(IviConfigHandle session, ViInt32 propertyId, ViBoolean* value) {
    return Run("IviConfig_GetDriverSessionPropertyViBoolean", {N(session), N(propertyId)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const auto* d = FindObject<DriverSession>(s, session, Kind::Session, status);
        if (!d) return status;
        if (!value) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        // The flag is collected first and written after the switch, so an unknown property leaves
        // the caller's value unchanged.
        bool flag = false;
        switch (propertyId) {
            case IVICONFIG_VAL_DRIVER_SESSION_CACHE:
                flag = d->cache;
                break;
            case IVICONFIG_VAL_DRIVER_SESSION_INTERCHANGE_CHECK:
                flag = d->interchangeCheck;
                break;
            case IVICONFIG_VAL_DRIVER_SESSION_QUERY_INSTR_STATUS:
                flag = d->queryInstrStatus;
                break;
            case IVICONFIG_VAL_DRIVER_SESSION_RANGE_CHECK:
                flag = d->rangeCheck;
                break;
            case IVICONFIG_VAL_DRIVER_SESSION_RECORD_COERCIONS:
                flag = d->recordCoercions;
                break;
            case IVICONFIG_VAL_DRIVER_SESSION_SIMULATE:
                flag = d->simulate;
                break;
            default:
                return BadProperty(s, propertyId);
        }
        *value = flag ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    });
}

// There is no null check on the buffer here, because CopyString treats a null buffer as a request
// for the needed size.
ViStatus IviConfig_GetDriverSessionPropertyViString(IviConfigHandle session, ViInt32 propertyId, ViInt32 bufferSize,
                                                    ViChar value[]) {
    return Run("IviConfig_GetDriverSessionPropertyViString", {N(session), N(propertyId), N(bufferSize)},
               [&](State& s) -> ViStatus {
                   ViStatus status = VI_SUCCESS;
                   const auto* d = FindObject<DriverSession>(s, session, Kind::Session, status);
                   if (!d) return status;
                   switch (propertyId) {
                       case IVICONFIG_VAL_NAME:
                           return CopyString(d->name, bufferSize, value);
                       case IVICONFIG_VAL_DESCRIPTION:
                           return CopyString("", bufferSize, value);
                       case IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP:
                           return CopyString(d->driverSetup, bufferSize, value);
                       default:
                           return BadProperty(s, propertyId);
                   }
               });
}

// Follows the module name stored in the session. The reference is by name, so it can fail even
// though the session handle is valid.
ViStatus IviConfig_GetSessionSoftwareModuleReference(IviConfigHandle session, IviConfigHandle* module) {
    return Run("IviConfig_GetSessionSoftwareModuleReference", {N(session)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const Entry* e = Find(s, session, Kind::Session, status);
        if (!e) return status;
        if (!module) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        const auto* d = static_cast<const DriverSession*>(e->object);
        // A session that names no module is a success with handle 0. A name without a matching
        // module is an error, so callers must test the handle as well as the status.
        if (d->softwareModule.empty()) {
            *module = 0;
            return VI_SUCCESS;
        }
        // Loaded cannot return null here: a session handle exists only after a load, and closing
        // the store removes both together. The search uses the newest load, which after a second
        // Deserialize may differ from the copy that holds the session.
        const SoftwareModule* found = ByName(Loaded(s, e->store, status)->softwareModules, d->softwareModule);
        if (!found) return Fail(s, IVICONFIG_ERROR_NOT_FOUND, "no software module named '" + d->softwareModule + "'");
        return NewHandle(s, Kind::Module, e->store, found, module);
    });
}

// Works like the software module reference: an empty name gives handle 0 with success, an unknown
// name gives NOT_FOUND, and the search runs in the newest load.
ViStatus IviConfig_GetSessionHardwareAssetReference(IviConfigHandle session, IviConfigHandle* asset) {
    return Run("IviConfig_GetSessionHardwareAssetReference", {N(session)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const Entry* e = Find(s, session, Kind::Session, status);
        if (!e) return status;
        if (!asset) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        const auto* d = static_cast<const DriverSession*>(e->object);
        if (d->hardwareAsset.empty()) {
            *asset = 0;
            return VI_SUCCESS;
        }
        const HardwareAsset* found = ByName(Loaded(s, e->store, status)->hardwareAssets, d->hardwareAsset);
        if (!found) return Fail(s, IVICONFIG_ERROR_NOT_FOUND, "no hardware asset named '" + d->hardwareAsset + "'");
        return NewHandle(s, Kind::Asset, e->store, found, asset);
    });
}

ViStatus IviConfig_GetHardwareAssetPropertyViString(IviConfigHandle asset, ViInt32 propertyId, ViInt32 bufferSize,
                                                    ViChar value[]) {
    return Run("IviConfig_GetHardwareAssetPropertyViString", {N(asset), N(propertyId), N(bufferSize)},
               [&](State& s) -> ViStatus {
                   ViStatus status = VI_SUCCESS;
                   const auto* a = FindObject<HardwareAsset>(s, asset, Kind::Asset, status);
                   if (!a) return status;
                   switch (propertyId) {
                       case IVICONFIG_VAL_NAME:
                           return CopyString(a->name, bufferSize, value);
                       case IVICONFIG_VAL_DESCRIPTION:
                           return CopyString("", bufferSize, value);
                       case IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR:
                           return CopyString(a->ioResourceDescriptor, bufferSize, value);
                       default:
                           return BadProperty(s, propertyId);
                   }
               });
}

// Does not use OpenCollection, because a store entry has no object to select from. The vector
// comes from the newest load, and the handle keeps pointing to that load after later ones.
ViStatus IviConfig_GetConfigStoreSoftwareModuleCollection(IviConfigHandle store, IviConfigHandle* collection) {
    return Run("IviConfig_GetConfigStoreSoftwareModuleCollection", {N(store)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const Store* data = Loaded(s, store, status);
        if (!data) return status;
        if (!collection) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        return NewHandle(s, Kind::ModuleCollection, store, &data->softwareModules, collection);
    });
}

// The resulting handle is of the same kind as one from the session's module reference, so the data
// component and physical name functions accept either.
ViStatus IviConfig_GetSoftwareModuleItemByName(IviConfigHandle collection, ViConstString name,
                                               IviConfigHandle* module) {
    return Run("IviConfig_GetSoftwareModuleItemByName", {N(collection), Text(name)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const Entry* e = Find(s, collection, Kind::ModuleCollection, status);
        if (!e) return status;
        if (!name || !module) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null pointer argument");
        const SoftwareModule* found = ByName(*static_cast<const std::vector<SoftwareModule>*>(e->object), name);
        if (!found) return Fail(s, IVICONFIG_ERROR_NOT_FOUND, std::string("no software module named '") + name + "'");
        return NewHandle(s, Kind::Module, e->store, found, module);
    });
}

ViStatus IviConfig_GetConfigComponentDataComponentCollection(IviConfigHandle component, IviConfigHandle* collection) {
    return Run("IviConfig_GetConfigComponentDataComponentCollection", {N(component)}, [&](State& s) -> ViStatus {
        auto it = s.entries.find(component);
        // The kind is inspected directly because Find would record an error for a session, which
        // is equally valid here. Any other kind falls through to the session branch, whose Find
        // reports the invalid handle.
        if (it != s.entries.end() && it->second.kind == Kind::Module) {
            return OpenCollection(s, component, Kind::Module, Kind::DataComponentCollection, ModuleDataComponents,
                                  collection);
        }
        return OpenCollection(s, component, Kind::Session, Kind::DataComponentCollection, SessionDataComponents,
                              collection);
    });
}

// Sessions, modules and structures share one collection kind, so this works at each nesting level.
// It searches the given level only; a member of a structure is reached through the structure's own
// collection.
ViStatus IviConfig_GetDataComponentItemByName(IviConfigHandle collection, ViConstString name, IviConfigHandle* item) {
    return Run("IviConfig_GetDataComponentItemByName", {N(collection), Text(name)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const Entry* e = Find(s, collection, Kind::DataComponentCollection, status);
        if (!e) return status;
        if (!name || !item) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null pointer argument");
        const DataComponent* found = ByName(*static_cast<const std::vector<DataComponent>*>(e->object), name);
        if (!found) {
            return Fail(s, IVICONFIG_ERROR_DATA_COMPONENT_NOT_FOUND,
                        std::string("no data component named '") + name + "'");
        }
        return NewHandle(s, Kind::DataComponent, e->store, found, item);
    });
}

ViStatus IviConfig_GetStructureDataComponentCollection(IviConfigHandle structure, IviConfigHandle* collection) {
    return Run("IviConfig_GetStructureDataComponentCollection", {N(structure)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const auto* c = FindObject<DataComponent>(s, structure, Kind::DataComponent, status);
        if (!c) return status;
        // A component qualifies by its type or by having members. A "structure" without members
        // opens as a collection of count 0, while an "integer" without members is refused as a
        // type mismatch.
        if (!EqualNoCase(c->type, "structure") && c->members.empty()) {
            return Fail(s, IVICONFIG_ERROR_TYPE_MISMATCH, "data component '" + c->name + "' is not a structure");
        }
        return OpenCollection(s, structure, Kind::DataComponent, Kind::DataComponentCollection, Members, collection);
    });
}

// Gives the upper limit for a walk with GetDataComponentItemByIndex, which runs from 1 up to and
// including this count.
ViStatus IviConfig_GetDataComponentCount(IviConfigHandle collection, ViInt32* count) {
    return Run("IviConfig_GetDataComponentCount", {N(collection)}, [&](State& s) {
        return CountItems<DataComponent>(s, collection, Kind::DataComponentCollection, count);
    });
}

// Each step of such a walk creates a handle that stays open until it is disposed or the store is
// closed.
ViStatus IviConfig_GetDataComponentItemByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle* item) {
    return Run("IviConfig_GetDataComponentItemByIndex", {N(collection), N(index)}, [&](State& s) {
        return ItemAt<DataComponent>(s, collection, Kind::DataComponentCollection, Kind::DataComponent, index, item);
    });
}

ViStatus IviConfig_GetDataComponentPropertyViString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize,
                                                    ViChar value[]) {
    return Run("IviConfig_GetDataComponentPropertyViString", {N(item), N(propertyId), N(bufferSize)},
               [&](State& s) -> ViStatus {
                   ViStatus status = VI_SUCCESS;
                   const auto* c = FindObject<DataComponent>(s, item, Kind::DataComponent, status);
                   if (!c) return status;
                   switch (propertyId) {
                       case IVICONFIG_VAL_DATA_COMPONENT_NAME:
                           return CopyString(c->name, bufferSize, value);
                       case IVICONFIG_VAL_DESCRIPTION:
                           return CopyString("", bufferSize, value);
                       case IVICONFIG_VAL_DATA_COMPONENT_TYPE:
                           return CopyString(c->type, bufferSize, value);
                       default:
                           break;
                   }
                   // Name, description and type were answered above for any component. What
                   // remains goes through ValueItem, which accepts the value id on a "string"
                   // component and supplies the error for an unknown id or another type.
                   if (!ValueItem(s, item, propertyId, ValueType::String, status)) return status;
                   return CopyString(c->stringValue, bufferSize, value);
               });
}

ViStatus IviConfig_GetDataComponentPropertyViInt32(IviConfigHandle item, ViInt32 propertyId, ViInt32* value) {
    return Run("IviConfig_GetDataComponentPropertyViInt32", {N(item), N(propertyId)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        // ValueItem has checked handle, id and type by this point, so intValue is the field that
        // matches the declared type.
        const DataComponent* c = ValueItem(s, item, propertyId, ValueType::Integer, status);
        if (!c) return status;
        if (!value) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        *value = c->intValue;
        return VI_SUCCESS;
    });
}

// An "integer" component is not widened to a real; it fails with a type mismatch and value stays
// unwritten.
ViStatus IviConfig_GetDataComponentPropertyViReal64(IviConfigHandle item, ViInt32 propertyId, ViReal64* value) {
    return Run("IviConfig_GetDataComponentPropertyViReal64", {N(item), N(propertyId)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const DataComponent* c = ValueItem(s, item, propertyId, ValueType::Real, status);
        if (!c) return status;
        if (!value) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        *value = c->realValue;
        return VI_SUCCESS;
    });
}

ViStatus IviConfig_GetDataComponentPropertyViBoolean(IviConfigHandle item, ViInt32 propertyId, ViBoolean* value) {
    return Run("IviConfig_GetDataComponentPropertyViBoolean", {N(item), N(propertyId)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const DataComponent* c = ValueItem(s, item, propertyId, ValueType::Boolean, status);
        if (!c) return status;
        if (!value) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        *value = c->boolValue;  // as stored: tests may store values other than 0 and 1
        return VI_SUCCESS;
    });
}

// Entry point of the virtual name walk: session, then names by index, then the ranges of each
// name.
ViStatus IviConfig_GetSessionVirtualNameCollection(IviConfigHandle session, IviConfigHandle* collection) {
    return Run("IviConfig_GetSessionVirtualNameCollection", {N(session)}, [&](State& s) {
        return OpenCollection(s, session, Kind::Session, Kind::VirtualNameCollection, VirtualNames, collection);
    });
}

ViStatus IviConfig_GetVirtualNameCount(IviConfigHandle collection, ViInt32* count) {
    return Run("IviConfig_GetVirtualNameCount", {N(collection)},
               [&](State& s) { return CountItems<VirtualName>(s, collection, Kind::VirtualNameCollection, count); });
}

ViStatus IviConfig_GetVirtualNameItemByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle* item) {
    return Run("IviConfig_GetVirtualNameItemByIndex", {N(collection), N(index)}, [&](State& s) {
        return ItemAt<VirtualName>(s, collection, Kind::VirtualNameCollection, Kind::VirtualName, index, item);
    });
}

// Gives the two texts of a mapping. An id other than these two, the general name and description
// ids included if they differ, is an invalid property.
ViStatus IviConfig_GetVirtualNamePropertyViString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize,
                                                  ViChar value[]) {
    return Run("IviConfig_GetVirtualNamePropertyViString", {N(item), N(propertyId), N(bufferSize)},
               [&](State& s) -> ViStatus {
                   ViStatus status = VI_SUCCESS;
                   const auto* v = FindObject<VirtualName>(s, item, Kind::VirtualName, status);
                   if (!v) return status;
                   switch (propertyId) {
                       case IVICONFIG_VAL_VIRTUAL_NAME_NAME:
                           return CopyString(v->name, bufferSize, value);
                       case IVICONFIG_VAL_VIRTUAL_NAME_MAP_TO:
                           return CopyString(v->mapTo, bufferSize, value);
                       default:
                           return BadProperty(s, propertyId);
                   }
               });
}

// Ranges belong to one virtual name, so the handle must be an item from the collection and not the
// collection itself.
ViStatus IviConfig_GetVirtualNameVirtualRangeCollection(IviConfigHandle virtualName, IviConfigHandle* collection) {
    return Run("IviConfig_GetVirtualNameVirtualRangeCollection", {N(virtualName)}, [&](State& s) {
        return OpenCollection(s, virtualName, Kind::VirtualName, Kind::VirtualRangeCollection, Ranges, collection);
    });
}

ViStatus IviConfig_GetVirtualRangeCount(IviConfigHandle collection, ViInt32* count) {
    return Run("IviConfig_GetVirtualRangeCount", {N(collection)},
               [&](State& s) { return CountItems<VirtualRange>(s, collection, Kind::VirtualRangeCollection, count); });
}

ViStatus IviConfig_GetVirtualRangeItemByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle* item) {
    return Run("IviConfig_GetVirtualRangeItemByIndex", {N(collection), N(index)}, [&](State& s) {
        return ItemAt<VirtualRange>(s, collection, Kind::VirtualRangeCollection, Kind::VirtualRange, index, item);
    });
}

// Returns the bounds and the starting physical index exactly as stored. Nothing here checks that
// min is below max or works out a physical index from them.
ViStatus IviConfig_GetVirtualRangePropertyViInt32(IviConfigHandle item, ViInt32 propertyId, ViInt32* value) {
    return Run("IviConfig_GetVirtualRangePropertyViInt32", {N(item), N(propertyId)}, [&](State& s) -> ViStatus {
        ViStatus status = VI_SUCCESS;
        const auto* r = FindObject<VirtualRange>(s, item, Kind::VirtualRange, status);
        if (!r) return status;
        if (!value) return Fail(s, IVICONFIG_ERROR_NULL_POINTER, "null output pointer");
        switch (propertyId) {
            case IVICONFIG_VAL_VIRTUAL_RANGE_MIN:
                *value = r->min;
                return VI_SUCCESS;
            case IVICONFIG_VAL_VIRTUAL_RANGE_MAX:
                *value = r->max;
                return VI_SUCCESS;
            case IVICONFIG_VAL_VIRTUAL_RANGE_STARTING_PHYSICAL_INDEX:
                *value = r->startingPhysicalIndex;
                return VI_SUCCESS;
            default:
                return BadProperty(s, propertyId);
        }
    });
}

// Physical names hang on the software module, not on the session, so a caller that starts from a
// session first follows its module reference.
ViStatus IviConfig_GetSoftwareModulePhysicalNameCollection(IviConfigHandle module, IviConfigHandle* collection) {
    return Run("IviConfig_GetSoftwareModulePhysicalNameCollection", {N(module)}, [&](State& s) {
        return OpenCollection(s, module, Kind::Module, Kind::PhysicalNameCollection, PhysicalNames, collection);
    });
}

ViStatus IviConfig_GetPhysicalNameCount(IviConfigHandle collection, ViInt32* count) {
    return Run("IviConfig_GetPhysicalNameCount", {N(collection)},
               [&](State& s) { return CountItems<PhysicalName>(s, collection, Kind::PhysicalNameCollection, count); });
}

// Follows the same 1-based rule as the other collections, since ItemAt does the bounds check and
// creates the handle.
ViStatus IviConfig_GetPhysicalNameItemByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle* item) {
    return Run("IviConfig_GetPhysicalNameItemByIndex", {N(collection), N(index)}, [&](State& s) {
        return ItemAt<PhysicalName>(s, collection, Kind::PhysicalNameCollection, Kind::PhysicalName, index, item);
    });
}

// Reads either the physical name itself or the repCapName stored beside it; a buffer that is too
// small gets the truncated text and the needed size.
ViStatus IviConfig_GetPhysicalNamePropertyViString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize,
                                                   ViChar value[]) {
    return Run("IviConfig_GetPhysicalNamePropertyViString", {N(item), N(propertyId), N(bufferSize)},
               [&](State& s) -> ViStatus {
                   ViStatus status = VI_SUCCESS;
                   const auto* p = FindObject<PhysicalName>(s, item, Kind::PhysicalName, status);
                   if (!p) return status;
                   switch (propertyId) {
                       case IVICONFIG_VAL_PHYSICAL_NAME_NAME:
                           return CopyString(p->name, bufferSize, value);
                       case IVICONFIG_VAL_PHYSICAL_NAME_RC_NAME:
                           return CopyString(p->repCapName, bufferSize, value);
                       default:
                           return BadProperty(s, propertyId);
                   }
               });
}

}  // extern "C"
