#include "store_location.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef ZX_LIB_TO_DATADIR
#error "ZX_LIB_TO_DATADIR must give the path from the library directory to the data directory"
#endif

namespace ivicfg {

std::string ProcessDefaultLocation() {
    const char* value = std::getenv("IVI_CONFIG_STORE");
    return value != nullptr ? std::string(value) : std::string();
}

std::string MasterLocation() {
    namespace fs = std::filesystem;
    Dl_info info{};
    // Any function of this library locates its file; this one is as good as any.
    if (::dladdr(reinterpret_cast<void*>(&MasterLocation), &info) == 0 || info.dli_fname == nullptr) return {};
    // The loader may name the library through a linked directory (/lib -> usr/lib on Debian):
    // the data directory is relative to where the file really is.
    std::error_code ec;
    fs::path library = fs::canonical(fs::path(info.dli_fname), ec);
    if (ec) library = fs::absolute(fs::path(info.dli_fname), ec);
    if (ec) library = fs::path(info.dli_fname);
    const fs::path store = library.parent_path() / ZX_LIB_TO_DATADIR / "ivi" / "IviConfigurationStore.json";
    return store.lexically_normal().string();
}

}  // namespace ivicfg
