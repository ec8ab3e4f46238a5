// Resolution of the resource name through the configuration store: a logical name (or
// driver-session name) loads the stored session, anything else is a resource descriptor that
// still needs the driver's software module in the store. The caller's options come last.
#include <string>

#include "ZX4127.h"
#include "nrt/driver_identity.hpp"
#include "nrt/driver_session.hpp"
#include "nrt/text.hpp"
#include "platform/ivi_config.hpp"

namespace nrt {
namespace {

using platform::ConfigHandle;

// Room for the store's path with its terminator, so a path of up to 259 characters fits.
constexpr ViInt32 kLocationSize = 260;
constexpr ViInt32 kTextSize = 1024;
// The one lookup failure that means the given name is not a stored session. ResolveFromStore then
// treats the name as a resource descriptor, while any other failure ends the resolution.
constexpr ViStatus kNoSuchDriverSession = VI_STATUS_FROM_U32(0xBFFA1203u);
// Returned by the lookup by name when a component has no such entry. ReadInitialSettings takes it
// as an empty set of initial settings.
constexpr ViStatus kNoSuchDataComponent = VI_STATUS_FROM_U32(0xBFFA1207u);
constexpr char kInitialSettingsName[] = "Configurable Initial Settings";

}  // namespace

// Drops the results of an earlier resolution before anything is read, because the steps that
// follow add entries or set a text only when the store has a value for it. Without the clearing, a
// descriptor opened after a logical name would still report that logical name. The work itself is
// in ResolveFromStore; this method owns the store handle around it.
ViStatus DriverSession::ResolveConfiguration(const std::string& resourceNameArg, const std::string& optionStringArg) {
    logicalName.clear();
    ioResourceDescriptor.clear();
    inherentOptionTable.clear();
    driverSetupTable.clear();
    initialBooleans.clear();
    initialIntegers.clear();
    initialReals.clear();
    initialStrings.clear();
    virtualToPhysical.clear();
    physicalToVirtual.clear();
    current = SessionOptionFlags{};

    IviConfigHandle store = 0;
    const ViStatus openStatus = IviConfig_Initialize(&store);
    // With no store opened there is nothing to close, so this failure returns at once.
    if (openStatus < VI_SUCCESS) {
        RecordConfigError(openStatus);
        return openStatus;
    }
    // Every handle obtained inside is disposed before the store is closed, which happens on
    // every path, an exception included.
    ViStatus status = VI_SUCCESS;
    try {
        status = ResolveFromStore(store, resourceNameArg, optionStringArg);
    } catch (...) {
        // The store is closed here because the normal close below is skipped by an exception. The
        // exception goes on to the caller, which has to turn it into a status.
        IviConfig_Close(store);
        throw;
    }
    const ViStatus closeStatus = IviConfig_Close(store);
    // A failed resolution wins over the result of closing, so the caller sees the first cause.
    // After a successful resolution, a close that fails still fails the whole call.
    return status < VI_SUCCESS ? status : closeStatus;
}

// Loads the store, picks a stored session or the driver's software module, applies the caller's
// options, reads the physical names and last fixes the model and the initial flags. The order
// carries the precedence: a later step overwrites what an earlier one stored. The store handle is
// borrowed and stays open on return.
ViStatus DriverSession::ResolveFromStore(IviConfigHandle store, const std::string& resourceNameArg,
                                         const std::string& optionStringArg) {
    // Records the configuration library's error text on the session and hands back the library's
    // status, not the result of the recording.
    auto fail = [this](ViStatus status) {
        RecordConfigError(status);
        return status;
    };

    char location[kLocationSize] = {};
    ViStatus status = IviConfig_GetConfigStorePropertyViString(
        store, IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION, kLocationSize, location);
    if (status < VI_SUCCESS) return fail(status);
    location[kLocationSize - 1] = '\0';
    // The process default location takes precedence; an empty one means that none was set, and the
    // master store is used instead.
    if (location[0] == '\0') {
        status = IviConfig_GetConfigStorePropertyViString(store, IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION,
                                                          kLocationSize, location);
        if (status < VI_SUCCESS) return fail(status);
        location[kLocationSize - 1] = '\0';
    }
    // The lookups below work on the loaded content, so the file has to be read in before them.
    status = IviConfig_Deserialize(store, location);
    if (status < VI_SUCCESS) return fail(status);

    // Locals are destroyed in reverse order, so the module goes first, then the collection it may
    // have come from, then the session. All three are gone before ResolveConfiguration closes the
    // store.
    ConfigHandle session;
    ConfigHandle modules;
    ConfigHandle module;
    status = IviConfig_GetDriverSession(store, resourceNameArg.c_str(), session.Out());
    if (status >= VI_SUCCESS) {
        logicalName = resourceNameArg;
        // The driver setup is parsed in this call, before the initial settings are read, so a
        // "model" initial setting replaces a Model entry of the stored setup.
        status = ReadDriverSessionProperties(session.Get());
        // Returned without the fail helper, because the method has recorded its own error.
        // Recording again would put the configuration library's text over a specific one, such as
        // that of a repeated DriverSetup option.
        if (status < VI_SUCCESS) return status;
        status = ReadInitialSettings(session.Get());
        if (status < VI_SUCCESS) return status;
        status = IviConfig_GetSessionSoftwareModuleReference(session.Get(), module.Out());
        if (status < VI_SUCCESS) return fail(status);
    } else if (status == kNoSuchDriverSession) {
        // The failed lookup is an expected outcome here, so the error it left in the configuration
        // library is cleared before the next calls.
        status = IviConfig_ClearError();
        if (status < VI_SUCCESS) return fail(status);
        ioResourceDescriptor = resourceNameArg;
        status = IviConfig_GetConfigStoreSoftwareModuleCollection(store, modules.Out());
        if (status < VI_SUCCESS) return fail(status);
        // A string_view need not end in a null character, so the prefix is copied into a string
        // first. That temporary lives until the call has returned.
        status =
            IviConfig_GetSoftwareModuleItemByName(modules.Get(), std::string(Identity().prefix).c_str(), module.Out());
        if (status < VI_SUCCESS) return fail(status);
        // Without a stored session the initial settings come from the software module itself.
        status = ReadInitialSettings(module.Get());
        if (status < VI_SUCCESS) return status;
    } else {
        return fail(status);
    }

    status = ParseOptionString(optionStringArg);
    if (status < VI_SUCCESS) return status;
    // A stored session can come without a software module reference. The physical names are then
    // left unread, which is no error.
    if (module) {
        status = ReadPhysicalNames(module.Get());
        if (status < VI_SUCCESS) return status;
    }
    // The default model applies only in simulation, and only if neither the store nor the caller's
    // options named one. It has to wait until the options are parsed, since they can change both
    // conditions.
    if (current.simulate && instrumentModel.empty()) instrumentModel = std::string(Identity().defaultSimulatedModel);
    // Taken once all sources have been applied, so the initial flags show what the session was
    // opened with. Later setter calls change only the current flags.
    initial = current;
    return VI_SUCCESS;
}

// Reads what a stored session holds: virtual names, the descriptor of its hardware asset, the
// option flags and the driver setup text. The handle is borrowed from ResolveFromStore, which
// disposes it.
ViStatus DriverSession::ReadDriverSessionProperties(IviConfigHandle session) {
    auto fail = [this](ViStatus status) {
        RecordConfigError(status);
        return status;
    };

    ViStatus status = ReadVirtualNames(session);
    if (status < VI_SUCCESS) return status;

    ConfigHandle asset;
    status = IviConfig_GetSessionHardwareAssetReference(session, asset.Out());
    if (status < VI_SUCCESS) return fail(status);
    // A session without a hardware asset is accepted, and the descriptor then stays empty as
    // ResolveConfiguration left it.
    if (asset) {
        char descriptor[kTextSize] = {};
        status = IviConfig_GetHardwareAssetPropertyViString(
            asset.Get(), IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR, kTextSize, descriptor);
        if (status < VI_SUCCESS) return fail(status);
        descriptor[kTextSize - 1] = '\0';
        ioResourceDescriptor = descriptor;
    }

    // Pairs each store property with the flag it fills, through a pointer to member, so that one
    // loop reads them all. A further flag needs only a row here.
    const struct {
        ViInt32 property;
        bool SessionOptionFlags::*flag;
    } flags[] = {
        {IVICONFIG_VAL_DRIVER_SESSION_CACHE, &SessionOptionFlags::cache},
        {IVICONFIG_VAL_DRIVER_SESSION_INTERCHANGE_CHECK, &SessionOptionFlags::interchangeCheck},
        {IVICONFIG_VAL_DRIVER_SESSION_QUERY_INSTR_STATUS, &SessionOptionFlags::queryInstrStatus},
        {IVICONFIG_VAL_DRIVER_SESSION_RANGE_CHECK, &SessionOptionFlags::rangeCheck},
        {IVICONFIG_VAL_DRIVER_SESSION_RECORD_COERCIONS, &SessionOptionFlags::recordCoercions},
        {IVICONFIG_VAL_DRIVER_SESSION_SIMULATE, &SessionOptionFlags::simulate},
    };
    for (const auto& entry : flags) {
        ViBoolean value = VI_FALSE;
        status = IviConfig_GetDriverSessionPropertyViBoolean(session, entry.property, &value);
        if (status < VI_SUCCESS) return fail(status);
        // Only VI_TRUE turns a flag on; another nonzero value, such as 2, counts as off.
        current.*entry.flag = (value == VI_TRUE);
    }

    char setup[kTextSize] = {};
    status = IviConfig_GetDriverSessionPropertyViString(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP, kTextSize,
                                                        setup);
    if (status < VI_SUCCESS) return fail(status);
    setup[kTextSize - 1] = '\0';
    // The parse gets its own copy: it stores the text it is given while it walks it.
    return ParseDriverSetup(std::string(setup));
}

// Sorts the members of the initial settings structure into four tables by their declared type,
// then lets ApplyInitialModel act on the result. The component is a driver session or a software
// module, and stays owned by the caller.
ViStatus DriverSession::ReadInitialSettings(IviConfigHandle component) {
    auto fail = [this](ViStatus status) {
        RecordConfigError(status);
        return status;
    };

    ConfigHandle components;
    ViStatus status = IviConfig_GetConfigComponentDataComponentCollection(component, components.Out());
    if (status < VI_SUCCESS) return fail(status);

    ConfigHandle settings;
    status = IviConfig_GetDataComponentItemByName(components.Get(), kInitialSettingsName, settings.Out());
    if (status == kNoSuchDataComponent) {
        // A component without initial settings is no error.
        const ViStatus clearStatus = IviConfig_ClearError();
        components.Reset();
        return clearStatus;
    }
    if (status < VI_SUCCESS) return fail(status);

    ConfigHandle members;
    status = IviConfig_GetStructureDataComponentCollection(settings.Get(), members.Out());
    if (status < VI_SUCCESS) return fail(status);
    ViInt32 count = 0;
    status = IviConfig_GetDataComponentCount(members.Get(), &count);
    if (status < VI_SUCCESS) return fail(status);

    // Items are numbered from 1: a count of 3 reads items 1, 2 and 3, and a count of 0 reads none.
    for (ViInt32 index = 1; index <= count; ++index) {
        // Declared inside the loop, so that each item's handle is released before the next one is
        // fetched.
        ConfigHandle member;
        status = IviConfig_GetDataComponentItemByIndex(members.Get(), index, member.Out());
        if (status < VI_SUCCESS) return fail(status);
        char type[kTextSize] = {};
        char name[kTextSize] = {};
        status = IviConfig_GetDataComponentPropertyViString(member.Get(), IVICONFIG_VAL_DATA_COMPONENT_TYPE, kTextSize,
                                                            type);
        if (status < VI_SUCCESS) return fail(status);
        status = IviConfig_GetDataComponentPropertyViString(member.Get(), IVICONFIG_VAL_DATA_COMPONENT_NAME, kTextSize,
                                                            name);
        if (status < VI_SUCCESS) return fail(status);
        type[kTextSize - 1] = '\0';
        name[kTextSize - 1] = '\0';

        // The declared type selects both the typed getter and the table. A member of any type
        // other than these four is passed over without an error.
        if (AsciiEqualIgnoreCase(type, "string")) {
            char value[kTextSize] = {};
            status = IviConfig_GetDataComponentPropertyViString(member.Get(), IVICONFIG_VAL_DATA_COMPONENT_VALUE,
                                                                kTextSize, value);
            if (status < VI_SUCCESS) return fail(status);
            value[kTextSize - 1] = '\0';
            // Assignment through the index means that a later string member with an equal name
            // replaces the earlier one. The other types work the same way, each in its own table.
            initialStrings[name] = value;
        } else if (AsciiEqualIgnoreCase(type, "integer")) {
            ViInt32 value = 0;
            status =
                IviConfig_GetDataComponentPropertyViInt32(member.Get(), IVICONFIG_VAL_DATA_COMPONENT_VALUE, &value);
            if (status < VI_SUCCESS) return fail(status);
            initialIntegers[name] = value;
        } else if (AsciiEqualIgnoreCase(type, "real")) {
            ViReal64 value = 0.0;
            status =
                IviConfig_GetDataComponentPropertyViReal64(member.Get(), IVICONFIG_VAL_DATA_COMPONENT_VALUE, &value);
            if (status < VI_SUCCESS) return fail(status);
            initialReals[name] = value;
        } else if (AsciiEqualIgnoreCase(type, "boolean")) {
            ViBoolean value = VI_FALSE;
            status =
                IviConfig_GetDataComponentPropertyViBoolean(member.Get(), IVICONFIG_VAL_DATA_COMPONENT_VALUE, &value);
            if (status < VI_SUCCESS) return fail(status);
            initialBooleans[name] = (value == VI_TRUE);
        }
    }
    // Runs after the loop, so the position of the model among the members does not matter.
    return ApplyInitialModel();
}

}  // namespace nrt
