// The driver's binding to the IVI configuration server's programming interface.
#pragma once

#include "ivi_config.h"

namespace platform {

// Owns one handle of the configuration server and disposes of it on every path.
class ConfigHandle {
public:
    ConfigHandle() = default;
    ~ConfigHandle() { Reset(); }
    ConfigHandle(const ConfigHandle&) = delete;
    ConfigHandle& operator=(const ConfigHandle&) = delete;

    IviConfigHandle* Out() {
        Reset();
        return &handle_;
    }
    IviConfigHandle Get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }
    void Reset() {
        if (handle_ != 0) IviConfig_DisposeHandle(handle_);
        handle_ = 0;
    }

private:
    IviConfigHandle handle_ = 0;
};

}  // namespace platform
