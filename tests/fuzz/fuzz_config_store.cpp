// Arbitrary bytes as a configuration store file: loaded with the configuration server, what
// loaded is walked, and a session is opened through it (forced into simulation, so that a
// store naming a real address makes no connection).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZX4127.h"
#include "ivi_config.h"

namespace {

// Each input is written to a per-process file, read back through the configuration server's C API,
// and then opened by logical name through the driver. The write comes first because the first use
// of the path also sets IVI_CONFIG_STORE. The walk goes from the store to a session, then to its
// asset, module, data components and virtual names, and each handle is released by the function
// that obtained it. Input that does not load or lacks an item is a normal outcome; only a broken
// promise of the API or a failed setup step aborts.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The lambda runs once, on the first call, and sets the environment variable together with the
// path. The process id keeps fuzzers running side by side from overwriting each other's file, but
// a child forked after the first call would share its parent's path.
const std::string& StorePath() {
    static const std::string path = [] {
        std::string p = "/tmp/zx4127-fuzz-store-" + std::to_string(getpid()) + ".json";
        setenv("IVI_CONFIG_STORE", p.c_str(), 1);
        return p;
    }();
    return path;
}

// Mode "wb" truncates, so a short input leaves no tail of a longer earlier one. The close must
// come before the store is loaded, since it flushes the buffered bytes.
void WriteStore(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(StorePath().c_str(), "wb");
    if (file == nullptr) Fail("cannot write the store file");
    // An empty input may come with a null pointer, so the write is skipped and an empty file
    // remains.
    if (size != 0 && std::fwrite(data, 1, size, file) != size) Fail("short write of the store file");
    std::fclose(file);
}

// A string property must come back NUL-terminated inside the buffer, whatever its length.
void ReadString(ViStatus (*get)(IviConfigHandle, ViInt32, ViInt32, ViChar[]), IviConfigHandle item, ViInt32 id) {
    // Eight bytes hold seven characters and the NUL, so a name such as "DriverSetup" does not fit
    // and exercises truncation.
    ViChar small[8];
    // The fill is non-zero so that a NUL found later was written by the getter.
    std::memset(small, 0x55, sizeof small);
    // Errors are negative and warnings positive, so the check also covers a getter that returns a
    // warning; after an error the buffer is not examined.
    if (get(item, id, sizeof small, small) >= VI_SUCCESS && std::memchr(small, '\0', sizeof small) == nullptr) {
        Fail("a string property overran its buffer");
    }
}

// Handles here start at 0, so callers can release them without first asking whether the getter
// succeeded.
void Dispose(IviConfigHandle handle) {
    if (handle != 0) IviConfig_DisposeHandle(handle);
}

// Bounded depth: a hostile store may nest structures deeply.
void WalkDataComponents(IviConfigHandle collection, int depth) {
    ViInt32 count = 0;
    if (IviConfig_GetDataComponentCount(collection, &count) < VI_SUCCESS) return;
    // Indexes start at 1. The cap of 32 bounds the width of the walk whatever count the store
    // yields, as the depth test bounds its nesting.
    for (ViInt32 i = 1; i <= count && i <= 32; ++i) {
        IviConfigHandle item = 0;
        if (IviConfig_GetDataComponentItemByIndex(collection, i, &item) < VI_SUCCESS) continue;
        ReadString(IviConfig_GetDataComponentPropertyViString, item, IVICONFIG_VAL_DATA_COMPONENT_NAME);
        ReadString(IviConfig_GetDataComponentPropertyViString, item, IVICONFIG_VAL_DATA_COMPONENT_TYPE);
        ReadString(IviConfig_GetDataComponentPropertyViString, item, IVICONFIG_VAL_DATA_COMPONENT_VALUE);
        ViInt32 integer = 0;
        ViReal64 real = 0;
        ViBoolean flag = VI_FALSE;
        // The value is asked for as each type, whatever the component's own type is. A refusal is
        // acceptable, so the statuses and results are ignored.
        IviConfig_GetDataComponentPropertyViInt32(item, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &integer);
        IviConfig_GetDataComponentPropertyViReal64(item, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &real);
        IviConfig_GetDataComponentPropertyViBoolean(item, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &flag);
        IviConfigHandle members = 0;
        // Callers start at depth 0 and the last recursion is made from depth 3, so five levels are
        // visited, 0 to 4. At depth 4 members stays 0 and its release does nothing.
        if (depth < 4 && IviConfig_GetStructureDataComponentCollection(item, &members) >= VI_SUCCESS) {
            WalkDataComponents(members, depth + 1);
        }
        Dispose(members);
        Dispose(item);
    }
}

// A store without this session name is ordinary input, so the walk returns quietly.
void WalkSession(IviConfigHandle store, const char* name) {
    IviConfigHandle session = 0;
    if (IviConfig_GetDriverSession(store, name, &session) < VI_SUCCESS) return;
    // Stepping through the ids relies on the constants from CACHE to SIMULATE being consecutive.
    for (ViInt32 id = IVICONFIG_VAL_DRIVER_SESSION_CACHE; id <= IVICONFIG_VAL_DRIVER_SESSION_SIMULATE; ++id) {
        // Reset on each pass, so a getter that fails without writing leaves a valid value and is
        // not reported.
        ViBoolean flag = VI_FALSE;
        IviConfig_GetDriverSessionPropertyViBoolean(session, id, &flag);
        if (flag != VI_FALSE && flag != VI_TRUE) Fail("a boolean property is neither 0 nor 1");
    }
    ReadString(IviConfig_GetDriverSessionPropertyViString, session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP);
    IviConfigHandle asset = 0;
    if (IviConfig_GetSessionHardwareAssetReference(session, &asset) >= VI_SUCCESS) {
        ReadString(IviConfig_GetHardwareAssetPropertyViString, asset,
                   IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR);
    }
    Dispose(asset);
    IviConfigHandle module = 0;
    if (IviConfig_GetSessionSoftwareModuleReference(session, &module) >= VI_SUCCESS) {
        IviConfigHandle physical = 0;
        ViInt32 count = 0;
        // The count is read only once the collection is held. If either call fails the loop is
        // skipped, and the release below still runs.
        if (IviConfig_GetSoftwareModulePhysicalNameCollection(module, &physical) >= VI_SUCCESS &&
            IviConfig_GetPhysicalNameCount(physical, &count) >= VI_SUCCESS) {
            for (ViInt32 i = 1; i <= count && i <= 32; ++i) {
                IviConfigHandle item = 0;
                if (IviConfig_GetPhysicalNameItemByIndex(physical, i, &item) < VI_SUCCESS) continue;
                ReadString(IviConfig_GetPhysicalNamePropertyViString, item, IVICONFIG_VAL_PHYSICAL_NAME_NAME);
                ReadString(IviConfig_GetPhysicalNamePropertyViString, item, IVICONFIG_VAL_PHYSICAL_NAME_RC_NAME);
                Dispose(item);
            }
        }
        Dispose(physical);
        IviConfigHandle components = 0;
        if (IviConfig_GetConfigComponentDataComponentCollection(module, &components) >= VI_SUCCESS) {
            WalkDataComponents(components, 0);
        }
        Dispose(components);
    }
    Dispose(module);
    IviConfigHandle components = 0;
    // Sessions and software modules both go through this collection call, so one recursive walk
    // serves the two.
    if (IviConfig_GetConfigComponentDataComponentCollection(session, &components) >= VI_SUCCESS) {
        WalkDataComponents(components, 0);
    }
    Dispose(components);
    IviConfigHandle names = 0;
    ViInt32 count = 0;
    if (IviConfig_GetSessionVirtualNameCollection(session, &names) >= VI_SUCCESS &&
        IviConfig_GetVirtualNameCount(names, &count) >= VI_SUCCESS) {
        for (ViInt32 i = 1; i <= count && i <= 32; ++i) {
            IviConfigHandle item = 0;
            if (IviConfig_GetVirtualNameItemByIndex(names, i, &item) < VI_SUCCESS) continue;
            ReadString(IviConfig_GetVirtualNamePropertyViString, item, IVICONFIG_VAL_VIRTUAL_NAME_NAME);
            ReadString(IviConfig_GetVirtualNamePropertyViString, item, IVICONFIG_VAL_VIRTUAL_NAME_MAP_TO);
            IviConfigHandle ranges = 0;
            ViInt32 rangeCount = 0;
            if (IviConfig_GetVirtualNameVirtualRangeCollection(item, &ranges) >= VI_SUCCESS &&
                IviConfig_GetVirtualRangeCount(ranges, &rangeCount) >= VI_SUCCESS) {
                // With 32 names and 8 ranges for each, at most 256 ranges are read per session.
                for (ViInt32 r = 1; r <= rangeCount && r <= 8; ++r) {
                    IviConfigHandle range = 0;
                    if (IviConfig_GetVirtualRangeItemByIndex(ranges, r, &range) < VI_SUCCESS) continue;
                    ViInt32 value = 0;
                    for (ViInt32 id = IVICONFIG_VAL_VIRTUAL_RANGE_MIN;
                         id <= IVICONFIG_VAL_VIRTUAL_RANGE_STARTING_PHYSICAL_INDEX; ++id) {
                        // Only the read itself is exercised; the number is not judged.
                        IviConfig_GetVirtualRangePropertyViInt32(range, id, &value);
                    }
                    Dispose(range);
                }
            }
            Dispose(ranges);
            Dispose(item);
        }
    }
    Dispose(names);
    Dispose(session);
}

void WalkStore() {
    IviConfigHandle store = 0;
    // Initialization does not depend on the input, so its failure aborts, whereas a store that
    // fails to deserialize is expected.
    if (IviConfig_Initialize(&store) < VI_SUCCESS) Fail("the configuration server did not initialize");
    if (IviConfig_Deserialize(store, StorePath().c_str()) >= VI_SUCCESS) {
        ReadString(IviConfig_GetConfigStorePropertyViString, store, IVICONFIG_VAL_CONFIG_STORE_ACTUAL_LOCATION);
        IviConfigHandle modules = 0;
        if (IviConfig_GetConfigStoreSoftwareModuleCollection(store, &modules) >= VI_SUCCESS) {
            IviConfigHandle module = 0;
            if (IviConfig_GetSoftwareModuleItemByName(modules, "ZX4127", &module) >= VI_SUCCESS) {
                // The module handle is passed to the data component getter, with the general name
                // id in place of a component one.
                ReadString(IviConfig_GetDataComponentPropertyViString, module, IVICONFIG_VAL_NAME);
            }
            Dispose(module);
        }
        Dispose(modules);
        // DMM is also the logical name the entry point opens through the driver, so one store can
        // reach both paths.
        WalkSession(store, "DMM");
        WalkSession(store, "S");
    }
    // Closing and clearing the error run whether or not the store loaded, because the same process
    // goes on to the next input.
    IviConfig_Close(store);
    IviConfig_ClearError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteStore(data, size);
    WalkStore();
    ViSession vi = 0;
    char logicalName[] = "DMM";
    const ViStatus status = ZX4127_InitWithOptions(logicalName, VI_FALSE, VI_FALSE, "Simulate=1", &vi);
    // A negative status must leave the session at 0; a warning may come with an open session.
    if (status < VI_SUCCESS && vi != 0) Fail("a failed open returned a session");
    if (vi != 0) {
        ViChar text[256];
        ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR, sizeof text, text);
        // The comparison is exact, so even a positive warning from the close aborts.
        if (ZX4127_close(vi) != VI_SUCCESS) Fail("close failed");
    }
    return 0;
}
