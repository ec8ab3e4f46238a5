/*
 * Walks the IVI configuration store from a name to an I/O resource descriptor: store location,
 * loaded store, driver session, hardware asset, descriptor. Each step needs what the one before it
 * produced, so the first failure ends the walk with its reason in why and leaves resource
 * untouched. Two small owner classes release the handles on every return path.
 */
#include "store_name.hpp"

#include "ivi_config.h"

namespace zxgw {
namespace {

constexpr int kTextSize = 1024;

// Frees a handle of the configuration server when it goes.
class Handle {
public:
    Handle() = default;
    ~Handle() {
        if (handle_ != 0) IviConfig_DisposeHandle(handle_);
    }
    // A copy would dispose of the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    IviConfigHandle* Out() { return &handle_; }
    IviConfigHandle Get() const { return handle_; }

private:
    IviConfigHandle handle_ = 0;
};

// Ends with IviConfig_Close rather than IviConfig_DisposeHandle; zero means there is nothing to
// close.
class Store {
public:
    ~Store() {
        if (store_ != 0) IviConfig_Close(store_);
    }
    IviConfigHandle* Out() { return &store_; }
    IviConfigHandle Get() const { return store_; }

private:
    IviConfigHandle store_ = 0;
};

// Clears the library's error once its text is read. With the text "X" the result is "no store
// location: X"; without text, just "no store location".
std::string ConfigError(const char* what) {
    char text[kTextSize] = {};
    IviConfig_GetError(kTextSize, text);
    IviConfig_ClearError();
    return std::string(what) + (text[0] != '\0' ? ": " + std::string(text) : std::string());
}

}  // namespace

bool ResolveStoreName(const std::string& name, std::string& resource, std::string& why) {
    // Declared before session and asset, so it is destroyed after them: the store closes last.
    Store store;
    if (IviConfig_Initialize(store.Out()) < VI_SUCCESS) {
        why = ConfigError("no configuration store");
        return false;
    }
    char location[kTextSize] = {};
    // The process's own store (IVI_CONFIG_STORE) first, as the driver does; else the master.
    if (IviConfig_GetConfigStorePropertyViString(store.Get(), IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION,
                                                 kTextSize, location) != VI_SUCCESS ||
        location[0] == '\0') {
        if (IviConfig_GetConfigStorePropertyViString(store.Get(), IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION, kTextSize,
                                                     location) != VI_SUCCESS) {
            why = ConfigError("no store location");
            return false;
        }
    }
    if (IviConfig_Deserialize(store.Get(), location) < VI_SUCCESS) {
        why = ConfigError("the store cannot be read");
        return false;
    }
    Handle session, asset;
    if (IviConfig_GetDriverSession(store.Get(), name.c_str(), session.Out()) < VI_SUCCESS) {
        why = ConfigError("not a name of the store");
        return false;
    }
    if (IviConfig_GetSessionHardwareAssetReference(session.Get(), asset.Out()) < VI_SUCCESS) {
        why = ConfigError("its session names no hardware asset");
        return false;
    }
    char descriptor[kTextSize] = {};
    // Positive statuses fail here too, unlike in the calls tested with < VI_SUCCESS: IVI string
    // getters return one when the buffer is too small, and a truncated descriptor must not pass as
    // a resource.
    if (IviConfig_GetHardwareAssetPropertyViString(asset.Get(), IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR,
                                                   kTextSize, descriptor) != VI_SUCCESS ||
        descriptor[0] == '\0') {
        why = ConfigError("its hardware asset names no resource");
        return false;
    }
    resource = descriptor;
    return true;
}

}  // namespace zxgw
