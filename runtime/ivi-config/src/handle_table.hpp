// The process-wide table of handles: number -> typed reference into a loaded store.
// Numbers are never reused, so a stale number can only ever miss, never hit someone else's
// object. Each entry holds the store content through shared_ptr, so an object stays valid
// for as long as a call that looked it up is using it, even if another thread closes the store.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ivi_config.h"
#include "store_model.hpp"

namespace ivicfg {

struct StoreObject {
    static constexpr const char* kKind = "configuration store";
};
struct SessionRef {
    static constexpr const char* kKind = "driver session";
    const DriverSession* session;
};
struct ModuleRef {
    static constexpr const char* kKind = "software module";
    const SoftwareModule* module;
};
struct AssetRef {
    static constexpr const char* kKind = "hardware asset";
    const HardwareAsset* asset;
};
struct ModuleCollectionRef {
    static constexpr const char* kKind = "software module collection";
};
struct DataComponentCollectionRef {
    static constexpr const char* kKind = "data component collection";
    const DataComponentList* items;
    const std::string* ownerName;
};
struct DataComponentRef {
    static constexpr const char* kKind = "data component";
    const DataComponent* item;
};
struct VirtualNameCollectionRef {
    static constexpr const char* kKind = "virtual name collection";
    const std::vector<VirtualName>* items;
};
struct VirtualNameRef {
    static constexpr const char* kKind = "virtual name";
    const VirtualName* item;
};
struct VirtualRangeCollectionRef {
    static constexpr const char* kKind = "virtual range collection";
    const std::vector<VirtualRange>* items;
};
struct VirtualRangeRef {
    static constexpr const char* kKind = "virtual range";
    const VirtualRange* item;
};
struct PhysicalNameCollectionRef {
    static constexpr const char* kKind = "physical name collection";
    const std::vector<PhysicalName>* items;
};
struct PhysicalNameRef {
    static constexpr const char* kKind = "physical name";
    const PhysicalName* item;
};

using ObjectRef = std::variant<StoreObject, SessionRef, ModuleRef, AssetRef, ModuleCollectionRef,
                               DataComponentCollectionRef, DataComponentRef, VirtualNameCollectionRef, VirtualNameRef,
                               VirtualRangeCollectionRef, VirtualRangeRef, PhysicalNameCollectionRef, PhysicalNameRef>;

const char* KindOf(const ObjectRef& object);

struct HandleEntry {
    IviConfigHandle store = 0;                    // the store it derives from (itself, for a store)
    std::shared_ptr<const StoreContent> content;  // null for a store not loaded yet
    ObjectRef object;
};

class HandleTable {
public:
    static HandleTable& Instance();

    ViStatus AddStore(IviConfigHandle& handle);
    // Fails with IVICONFIG_ERROR_INVALID_HANDLE when `store` was closed in the meantime, so
    // no handle outlives the store it came from.
    ViStatus AddDerived(IviConfigHandle store, std::shared_ptr<const StoreContent> content, ObjectRef object,
                        IviConfigHandle& handle);
    std::optional<HandleEntry> Find(IviConfigHandle handle) const;
    // Replaces the content of a store; false when `store` is not a live store handle.
    bool SetStoreContent(IviConfigHandle store, std::shared_ptr<const StoreContent> content);
    // Frees one derived handle, or a store and all that derive from it; false when unknown.
    bool Dispose(IviConfigHandle handle);

private:
    ViStatus NextNumber(IviConfigHandle& handle);

    mutable std::mutex mutex_;
    std::unordered_map<IviConfigHandle, HandleEntry> entries_;
    std::unordered_map<IviConfigHandle, std::unordered_set<IviConfigHandle>> derived_;
    IviConfigHandle next_ = 1;
};

}  // namespace ivicfg
