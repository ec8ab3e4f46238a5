// Helpers shared by the configuration server tests: a temporary directory that removes
// itself, an RAII store handle, and readers that turn the C out-parameters into values.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "ivi_config.h"
#include "support/temp_dir.hpp"

namespace storetest {

using zxtest::TempDir;

// Owns one store handle; closes it unless the test already did.
class StoreHandle {
public:
    StoreHandle() { status_ = IviConfig_Initialize(&handle_); }
    ~StoreHandle() {
        if (handle_ != 0) IviConfig_Close(handle_);
    }
    StoreHandle(const StoreHandle&) = delete;
    StoreHandle& operator=(const StoreHandle&) = delete;

    IviConfigHandle get() const { return handle_; }
    ViStatus initStatus() const { return status_; }
    ViStatus Load(const std::string& location) const { return IviConfig_Deserialize(handle_, location.c_str()); }
    ViStatus Close() {
        const ViStatus status = IviConfig_Close(handle_);
        handle_ = 0;
        return status;
    }

private:
    IviConfigHandle handle_ = 0;
    ViStatus status_ = VI_SUCCESS;
};

inline std::string PendingDescription() {
    char text[1024] = "unchanged";
    IviConfig_GetError(sizeof text, text);
    return text;
}

using StringReader = ViStatus (*)(IviConfigHandle, ViInt32, ViInt32, ViChar[]);

// Reads a string property; a failure shows up as "<status N>" so comparisons still report it.
inline std::string ReadText(StringReader read, IviConfigHandle handle, ViInt32 property) {
    char text[1024] = {};
    const ViStatus status = read(handle, property, sizeof text, text);
    if (status != VI_SUCCESS) return "<status " + std::to_string(status) + ">";
    return text;
}

inline std::string SessionText(IviConfigHandle h, ViInt32 p) {
    return ReadText(IviConfig_GetDriverSessionPropertyViString, h, p);
}
inline std::string DataText(IviConfigHandle h, ViInt32 p) {
    return ReadText(IviConfig_GetDataComponentPropertyViString, h, p);
}

}  // namespace storetest
