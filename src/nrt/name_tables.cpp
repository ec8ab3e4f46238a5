// Virtual names of repeated capabilities and the physical names of the software module.
#include <string>

#include "nrt/driver_session.hpp"
#include "platform/ivi_config.hpp"

namespace nrt {
namespace {

using platform::ConfigHandle;
constexpr ViInt32 kTextSize = 1024;

}  // namespace

// Rebuilds both directions of the virtual name mapping, walking the names and, inside each, its
// ranges. Both tables are emptied first and filled as items are read, so a failure midway returns
// with the entries read so far still in them. When two virtual names share a physical target,
// virtualToPhysical holds both, while physicalToVirtual keeps the one read last.
ViStatus DriverSession::ReadVirtualNames(IviConfigHandle session) {
    virtualToPhysical.clear();
    physicalToVirtual.clear();
    // Records the failure, then returns the configuration call's own status, whatever became of
    // the recording.
    auto fail = [this](ViStatus status) {
        RecordConfigError(status);
        return status;
    };

    ConfigHandle names;
    ViStatus status = IviConfig_GetSessionVirtualNameCollection(session, names.Out());
    if (status < VI_SUCCESS) return fail(status);
    ViInt32 count = 0;
    status = IviConfig_GetVirtualNameCount(names.Get(), &count);
    if (status < VI_SUCCESS) return fail(status);

    // Items are numbered from 1 to count inclusive; a count of zero leaves both tables empty.
    for (ViInt32 index = 1; index <= count; ++index) {
        ConfigHandle item;
        status = IviConfig_GetVirtualNameItemByIndex(names.Get(), index, item.Out());
        if (status < VI_SUCCESS) return fail(status);
        char name[kTextSize] = {};
        char mapTo[kTextSize] = {};
        status = IviConfig_GetVirtualNamePropertyViString(item.Get(), IVICONFIG_VAL_VIRTUAL_NAME_NAME, kTextSize, name);
        if (status < VI_SUCCESS) return fail(status);
        status =
            IviConfig_GetVirtualNamePropertyViString(item.Get(), IVICONFIG_VAL_VIRTUAL_NAME_MAP_TO, kTextSize, mapTo);
        if (status < VI_SUCCESS) return fail(status);
        // Guarantees an end inside the buffer even if a text filled all 1024 characters, because
        // the string conversions below read up to the first NUL.
        name[kTextSize - 1] = '\0';
        mapTo[kTextSize - 1] = '\0';

        ConfigHandle ranges;
        status = IviConfig_GetVirtualNameVirtualRangeCollection(item.Get(), ranges.Out());
        if (status < VI_SUCCESS) return fail(status);
        ViInt32 rangeCount = 0;
        status = IviConfig_GetVirtualRangeCount(ranges.Get(), &rangeCount);
        if (status < VI_SUCCESS) return fail(status);

        // A name without ranges becomes one entry, exactly as spelled, with no number appended.
        if (rangeCount <= 0) {
            virtualToPhysical[name] = mapTo;
            physicalToVirtual[mapTo] = name;
            continue;
        }
        for (ViInt32 r = 1; r <= rangeCount; ++r) {
            ConfigHandle range;
            status = IviConfig_GetVirtualRangeItemByIndex(ranges.Get(), r, range.Out());
            if (status < VI_SUCCESS) return fail(status);
            ViInt32 first = 0, last = 0, start = 0;
            status = IviConfig_GetVirtualRangePropertyViInt32(range.Get(), IVICONFIG_VAL_VIRTUAL_RANGE_MIN, &first);
            if (status < VI_SUCCESS) return fail(status);
            status = IviConfig_GetVirtualRangePropertyViInt32(range.Get(), IVICONFIG_VAL_VIRTUAL_RANGE_MAX, &last);
            if (status < VI_SUCCESS) return fail(status);
            status = IviConfig_GetVirtualRangePropertyViInt32(
                range.Get(), IVICONFIG_VAL_VIRTUAL_RANGE_STARTING_PHYSICAL_INDEX, &start);
            if (status < VI_SUCCESS) return fail(status);
            // 64-bit arithmetic: index offsets at the ends of the 32-bit range must not overflow.
            for (long long k = first; k <= last; ++k) {
                // The distance from the range's minimum is added to the starting physical index.
                // With name "CH", target "Out", first 1, last 3 and start 5, CH1, CH2 and CH3 map
                // to Out5, Out6 and Out7. A range whose last lies below its first adds nothing.
                const std::string virtualName = std::string(name) + std::to_string(k);
                const std::string physicalName = std::string(mapTo) + std::to_string(k - first + start);
                virtualToPhysical[virtualName] = physicalName;
                physicalToVirtual[physicalName] = virtualName;
            }
        }
    }
    return VI_SUCCESS;
}

// Files the repeated capability name of each physical name under that name. Unlike
// ReadVirtualNames, this does not empty its table first: entries already present stay, and one
// read again is overwritten.
ViStatus DriverSession::ReadPhysicalNames(IviConfigHandle module) {
    auto fail = [this](ViStatus status) {
        RecordConfigError(status);
        return status;
    };
    ConfigHandle names;
    ViStatus status = IviConfig_GetSoftwareModulePhysicalNameCollection(module, names.Out());
    if (status < VI_SUCCESS) return fail(status);
    ViInt32 count = 0;
    status = IviConfig_GetPhysicalNameCount(names.Get(), &count);
    if (status < VI_SUCCESS) return fail(status);
    for (ViInt32 index = 1; index <= count; ++index) {
        ConfigHandle item;
        status = IviConfig_GetPhysicalNameItemByIndex(names.Get(), index, item.Out());
        if (status < VI_SUCCESS) return fail(status);
        char name[kTextSize] = {};
        char repCap[kTextSize] = {};
        status =
            IviConfig_GetPhysicalNamePropertyViString(item.Get(), IVICONFIG_VAL_PHYSICAL_NAME_NAME, kTextSize, name);
        if (status < VI_SUCCESS) return fail(status);
        status = IviConfig_GetPhysicalNamePropertyViString(item.Get(), IVICONFIG_VAL_PHYSICAL_NAME_RC_NAME, kTextSize,
                                                           repCap);
        if (status < VI_SUCCESS) return fail(status);
        name[kTextSize - 1] = '\0';
        repCap[kTextSize - 1] = '\0';
        physicalNameTable[name] = repCap;
    }
    return VI_SUCCESS;
}

// A name without an entry is taken as already physical. In both cases everything up to and
// including the first "!!" is then cut: "Mod1!!Out2" gives "Out2", and "A!!B!!C" gives "B!!C".
std::string DriverSession::MapVirtualToPhysical(const std::string& name) const {
    const auto it = virtualToPhysical.find(name);
    std::string result = it == virtualToPhysical.end() ? name : it->second;
    const std::size_t bang = result.size() >= 2 ? result.find("!!") : std::string::npos;
    if (bang != std::string::npos) result.erase(0, bang + 2);
    return result;
}

// Searches for the full physical name as ReadVirtualNames stored it, any "!!" prefix included; a
// name without an entry comes back unchanged.
std::string DriverSession::MapPhysicalToVirtual(const std::string& name) const {
    const auto it = physicalToVirtual.find(name);
    return it == physicalToVirtual.end() ? name : it->second;
}

}  // namespace nrt
