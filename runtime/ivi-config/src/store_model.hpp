// The in-memory form of a loaded configuration store. Built once by the loader, then shared
// read-only (through shared_ptr) by every handle derived from it, so readers need no lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vi_types.h"

namespace ivicfg {

enum class DataKind { String, Integer, Real, Boolean, Structure };

struct DataComponent {
    std::string name;
    std::string description;
    std::string typeName;  // as written in the file; `kind` is what it means
    DataKind kind = DataKind::String;
    std::string stringValue;
    ViInt32 integerValue = 0;
    ViReal64 realValue = 0.0;
    bool booleanValue = false;
    std::vector<DataComponent> members;  // only for structures
};
using DataComponentList = std::vector<DataComponent>;

struct PhysicalName {
    std::string name;
    std::string repCapName;
};

struct SoftwareModule {
    std::string name;
    std::string description;
    std::vector<PhysicalName> physicalNames;
    DataComponentList dataComponents;
};

struct HardwareAsset {
    std::string name;
    std::string description;
    std::string ioResourceDescriptor;
};

struct VirtualRange {
    ViInt32 min = 0;
    ViInt32 max = 0;
    ViInt32 startingPhysicalIndex = 0;
};

struct VirtualName {
    std::string name;
    std::string mapTo;
    std::vector<VirtualRange> ranges;
};

struct DriverSession {
    std::string name;
    std::string description;
    std::optional<std::size_t> softwareModule;  // index into StoreContent::softwareModules
    std::optional<std::size_t> hardwareAsset;   // index into StoreContent::hardwareAssets
    bool cache = true;
    bool interchangeCheck = false;
    bool queryInstrStatus = false;
    bool rangeCheck = true;
    bool recordCoercions = false;
    bool simulate = false;
    std::string driverSetup;
    std::vector<VirtualName> virtualNames;
    DataComponentList dataComponents;
};

// Keys are names folded to lower-case ASCII (see FoldName).
using NameIndex = std::unordered_map<std::string, std::size_t>;

struct StoreContent {
    std::string location;  // the file it was loaded from
    std::vector<SoftwareModule> softwareModules;
    std::vector<HardwareAsset> hardwareAssets;
    std::vector<DriverSession> driverSessions;
    NameIndex modulesByName;
    NameIndex assetsByName;
    NameIndex sessionsByName;
    NameIndex logicalNames;  // logical name -> index into driverSessions
};

}  // namespace ivicfg
