// config_double.hpp - an in-memory configuration store served through the IviConfig_*
// functions of ivi_config.h, with real handle semantics, for unit tests.
//
// Handles: every call that yields a handle allocates a new nonzero number (never reused,
// not even across Reset); IviConfig_DisposeHandle frees one; IviConfig_Close (or
// DisposeHandle of a store handle) frees the store and every handle obtained from it.
// A stale, freed, zero or wrong-kind handle is IVICONFIG_ERROR_INVALID_HANDLE. A session
// without software module or hardware asset yields the null handle and VI_SUCCESS.
//
// Errors: every failure sets the calling thread's pending error (code and a description
// such as "no driver session named 'X'"; injected ones "injected failure in <function>").
// GetError copies it and returns its code without clearing it; ClearError clears it.
//
// Strings: a zero bufferSize or null buffer copies nothing and returns the size needed
// (length + 1); a short buffer gets the text cut to bufferSize - 1 and the size needed is
// returned; otherwise VI_SUCCESS. A negative bufferSize counts as 0.
//
// Look-ups: logical names are searched before session names; names compare ignoring the
// case of ASCII letters. Collections count from 1. Store properties 3 and 5 read the store
// set by SetStore even before IviConfig_Deserialize; everything else needs a loaded store
// (IVICONFIG_ERROR_NOT_LOADED). A data component's value (property 9) must be read with
// the getter of its type ("string", "integer", "real", "boolean", ASCII case ignored),
// else IVICONFIG_ERROR_TYPE_MISMATCH. Property 2 (description) of named objects is "".
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "call_log.hpp"
#include "ivi_config.h"

namespace doubles {
namespace config {

struct DataComponent {
    std::string name;
    std::string type;  // "string", "integer", "real", "boolean", "structure"
    std::string stringValue;
    ViInt32 intValue = 0;
    ViReal64 realValue = 0;
    ViBoolean boolValue = VI_FALSE;
    std::vector<DataComponent> members;  // of a structure
};

struct VirtualRange {
    ViInt32 min, max, startingPhysicalIndex;
};

struct VirtualName {
    std::string name, mapTo;
    std::vector<VirtualRange> ranges;
};

struct PhysicalName {
    std::string name, repCapName;
};

struct SoftwareModule {
    std::string name;
    std::vector<PhysicalName> physicalNames;
    std::vector<DataComponent> dataComponents;
};

struct HardwareAsset {
    std::string name, ioResourceDescriptor;
};

struct DriverSession {
    std::string name;
    std::string softwareModule;  // "" = none
    std::string hardwareAsset;   // "" = none
    bool cache = true, interchangeCheck = false, queryInstrStatus = false, rangeCheck = true, recordCoercions = false,
         simulate = false;
    std::string driverSetup;
    std::vector<VirtualName> virtualNames;
    std::vector<DataComponent> dataComponents;
};

struct Store {
    std::string processDefaultLocation, masterLocation = "master.json";
    std::vector<SoftwareModule> softwareModules;
    std::vector<HardwareAsset> hardwareAssets;
    std::vector<DriverSession> sessions;
    std::vector<std::pair<std::string, std::string>> logicalNames;  // logical name -> session name
};

// What the next IviConfig_Deserialize loads, whatever the location.
void SetStore(Store s);
// The store Reset installs: the software module "ZX4127" only.
Store DefaultStore();
// Handles (store handles included) not yet disposed or closed.
std::size_t OpenHandleCount();
// The location of every IviConfig_Deserialize on a valid store handle, in order; an
// empty location is recorded and fails with IVICONFIG_ERROR_DESERIALIZE_FAILED.
std::vector<std::string> DeserializedLocations();

}  // namespace config
}  // namespace doubles
