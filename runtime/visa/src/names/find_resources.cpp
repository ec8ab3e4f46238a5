#include "names/find_resources.hpp"

#include <cctype>
#include <cstdio>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "names/lan_discovery.hpp"
#include "names/mdns_discovery.hpp"
#include "names/resource_info.hpp"
#include "names/resource_name.hpp"
#include "names/resource_registry.hpp"
#include "names/resource_pattern.hpp"
#include "usb/usb_bus.hpp"

namespace zxvisa {
namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The USBTMC interfaces the bus sees, as USB0::0xVVVV::0xPPPP::SERIAL::INSTR; the interface
// number is added where one device has more than one. Devices without a serial number are left
// out: a resource name cannot name them.
std::vector<std::string> UsbResources() {
    std::vector<std::string> names;
    UsbBus* bus = SystemUsbBus();
    std::vector<UsbDeviceInfo> found;
    if (bus == nullptr || bus->List(&found) < 0) return names;
    using Device = std::tuple<uint16_t, uint16_t, std::string>;
    std::map<Device, int> interfaces;
    for (const auto& d : found) ++interfaces[Device(d.vendorId, d.productId, d.serial)];
    for (const auto& d : found) {
        if (d.serial.empty()) continue;
        char ids[32];
        std::snprintf(ids, sizeof ids, "USB0::0x%04X::0x%04X::", d.vendorId, d.productId);
        std::string name = ids + d.serial;
        if (interfaces[Device(d.vendorId, d.productId, d.serial)] > 1) name += "::" + std::to_string(d.iface.number);
        names.push_back(name + "::INSTR");
    }
    return names;
}

// The VXI-11 broadcast and the mDNS query listen side by side, so that a find waits for one
// window, not two: the broadcast's answers first, then the announced services.
std::vector<std::string> DiscoverLan(unsigned timeMs) {
    if (timeMs == 0) return {};
    std::vector<MdnsInstrument> announced;
    std::thread mdns;
    try {
        mdns = std::thread([&announced, timeMs] { announced = DiscoverMdnsInstruments(timeMs); });
    } catch (const std::system_error&) {
        // No thread to be had: one window after the other.
    }
    std::vector<std::string> names = DiscoverVxi11Instruments(timeMs);
    if (mdns.joinable())
        mdns.join();
    else
        announced = DiscoverMdnsInstruments(timeMs);
    // Kept under the canonical name, the one a session opened on it reports.
    for (auto& a : announced) {
        ResourceName parsed;
        if (ParseResourceName(a.resource, &parsed) == VI_SUCCESS) a.resource = parsed.canonical;
    }
    RememberDiscovered(announced);
    for (auto& a : announced) names.push_back(std::move(a.resource));
    return names;
}

}  // namespace

ViStatus FindResources(const std::string& expression, std::vector<std::string>* names) {
    names->clear();
    FindExpression expr;
    const ViStatus st = expr.Compile(expression);
    if (st < 0) return st;
    std::vector<std::string> candidates;
    if (expr.pattern.CanMatchPrefix("ASRL")) candidates = SerialPortResources();
    if (expr.pattern.CanMatchPrefix("TCPIP")) {
        for (auto& n : DiscoverLan(DiscoveryTimeMs())) candidates.push_back(std::move(n));
    }
    if (expr.pattern.CanMatchPrefix("USB")) {
        for (auto& n : UsbResources()) candidates.push_back(std::move(n));
    }
    for (auto& e : LoadStaticEntries()) candidates.push_back(std::move(e.canonical));
    std::unordered_set<std::string> seen;  // names in any letter case are the same resource
    for (const auto& candidate : candidates) {
        ResourceInfo info;
        if (DescribeResource(candidate, &info) < 0 || !expr.Accepts(info)) continue;
        if (seen.insert(Upper(info.canonical)).second) names->push_back(info.canonical);
    }
    return VI_SUCCESS;
}

FindList::FindList(std::vector<std::string> names) : names_(std::move(names)), identities_(names_.size()) {
    for (size_t i = 0; i < names_.size(); ++i) {
        MdnsInstrument details;
        if (!DiscoveredDetails(names_[i], &details)) continue;
        identities_[i].manufacturer = std::move(details.manufacturer);
        identities_[i].model = std::move(details.model);
    }
}

ViStatus FindList::GetAttribute(ViAttr attribute, AttrValue* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t current = next_ - 1;
    switch (attribute) {
        case VI_ATTR_MANF_NAME:
            *value = AttrValue::Text(current < identities_.size() ? identities_[current].manufacturer : "");
            return VI_SUCCESS;
        case VI_ATTR_MODEL_NAME:
            *value = AttrValue::Text(current < identities_.size() ? identities_[current].model : "");
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus FindList::SetAttribute(ViAttr attribute, ViAttrState) {
    return attribute == VI_ATTR_MANF_NAME || attribute == VI_ATTR_MODEL_NAME ? VI_ERROR_ATTR_READONLY
                                                                             : VI_ERROR_NSUP_ATTR;
}

ViStatus FindList::Next(std::string* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ >= names_.size()) return VI_ERROR_RSRC_NFOUND;
    *name = names_[next_++];
    return VI_SUCCESS;
}

}  // namespace zxvisa
