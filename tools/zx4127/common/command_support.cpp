/*
 * Opens sessions for commands and turns failures into stderr lines and exit codes. An open builds
 * its option string first, consulting the configuration store for a DriverSetup only when a time
 * limit is set, and a failed open may look up the store's path again for a hint. The failure
 * report and the time-limit thread share two flags under one mutex.
 */
#include "common/command_support.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/config_strings.hpp"
#include "ivi_config.h"
#include "vi_visa.h"

namespace zxcli {

namespace {

// A command's failure and its time limit often arrive together (the driver's IoTimeout is the
// limit): whichever is first says why the command ended, the other stays silent.
std::mutex reportMutex;
bool failureReported = false;
bool limitReached = false;

}  // namespace

int ReportFailure(ViSession vi, const std::string& context, ViStatus status) {
    // The text is fetched before the lock is taken, so a slow driver call here cannot hold up the
    // time-limit thread.
    const std::string text = FormatStatus(vi, status);
    std::lock_guard<std::mutex> lock(reportMutex);
    if (limitReached) return kExitFailure;
    std::fprintf(stderr, "zx4127: %s: %s\n", context.c_str(), text.c_str());
    failureReported = true;
    return kExitFailure;
}

int ReportUsage(const std::string& message) {
    std::fprintf(stderr, "zx4127: %s\n", message.c_str());
    return kExitUsage;
}

namespace {

// The store the driver reads: the process default location, else the master location.
std::string StoreLocation() {
    IviConfigHandle store = 0;
    if (IviConfig_Initialize(&store) < VI_SUCCESS) return {};
    const auto property = [store](ViInt32 id) {
        return [store, id](ViInt32 size, ViChar* text) {
            return IviConfig_GetConfigStorePropertyViString(store, id, size, text);
        };
    };
    std::string location;
    // ReadConfigString leaves the string empty on failure, so a failed read and an unset location
    // both fall through to the master location, and a second failure returns an empty path.
    if (ReadConfigString(property(IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION), location) < VI_SUCCESS ||
        location.empty()) {
        ReadConfigString(property(IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION), location);
    }
    IviConfig_Close(store);
    return location;
}

// A name the store does not hold is taken for a VISA resource; without "::" it is none.
bool LooksLikeVisaResource(const std::string& name) {
    // ASRL1 passes without "::", while a plain name such as SampleDMM does not.
    return name.find("::") != std::string::npos || name.rfind("ASRL", 0) == 0 || name.rfind("asrl", 0) == 0;
}

// The DriverSetup the store holds for a logical or session name; empty for a VISA resource.
std::string StoreDriverSetup(const std::string& name) {
    IviConfigHandle store = 0;
    if (IviConfig_Initialize(&store) < VI_SUCCESS) return {};
    std::string setup;
    // StoreLocation opens and closes a handle of its own, so this one is still fresh when the file
    // is deserialized into it.
    const std::string location = StoreLocation();
    IviConfigHandle session = 0;
    if (!location.empty() && IviConfig_Deserialize(store, location.c_str()) >= VI_SUCCESS &&
        IviConfig_GetDriverSession(store, name.c_str(), &session) >= VI_SUCCESS) {
        ReadConfigString(
            [session](ViInt32 size, ViChar* text) {
                return IviConfig_GetDriverSessionPropertyViString(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP,
                                                                  size, text);
            },
            setup);
        IviConfig_DisposeHandle(session);
    }
    // A name missing from the store is an expected outcome here, so the error it may have recorded
    // is dropped rather than left for a later call to find.
    IviConfig_ClearError();
    IviConfig_Close(store);
    return setup;
}

}  // namespace

std::string SessionOptionString(const SessionOptions& options) {
    const std::string given = BuildOptionString(options.simulate, options.options);
    // Without a limit the store is not read, and the driver applies its own DriverSetup rules to
    // the given options.
    if (options.timeoutMs <= 0) return given;
    return WithIoTimeout(given, StoreDriverSetup(options.resource), options.timeoutMs);
}

bool OpenSession(const SessionOptions& options, DriverSession& session) {
    const ViStatus status = session.Open(options.resource, SessionOptionString(options));
    if (status >= VI_SUCCESS) return true;
    ReportFailure(VI_NULL, "cannot open \"" + options.resource + "\"", status);
    // The hint is limited to the two statuses about the name itself; for other failures the name
    // may well be right.
    if ((status == VI_ERROR_INV_RSRC_NAME || status == VI_ERROR_RSRC_NFOUND) &&
        !LooksLikeVisaResource(options.resource)) {
        const std::string store = StoreLocation();
        std::fprintf(stderr, "zx4127: \"%s\" is neither a VISA resource nor a name in the configuration store %s\n",
                     options.resource.c_str(), store.empty() ? "(none found)" : ("\"" + store + "\"").c_str());
    }
    return false;
}

int ReportOutputError() {
    // Copied first, because fprintf may change errno before strerror reads it.
    const int error = errno;
    std::fprintf(stderr, "zx4127: cannot write the output: %s\n", error != 0 ? std::strerror(error) : "write error");
    return kExitFailure;
}

// The thread is detached and never cancelled: a command that finishes in time simply ends the
// process, and the thread with it. Call this before the work to be limited, since the clock starts
// here.
void LimitCommandTime(int timeoutMs, const std::string& command) {
    if (timeoutMs <= 0) return;
    std::thread([timeoutMs, command] {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        std::lock_guard<std::mutex> lock(reportMutex);
        limitReached = true;
        if (!failureReported) std::fprintf(stderr, "zx4127: %s: no answer within %d ms\n", command.c_str(), timeoutMs);
        // _exit does not flush stdio or run destructors, so the message is flushed by hand and a
        // driver call still blocked in another thread is not waited for.
        std::fflush(stderr);
        ::_exit(kExitFailure);
    }).detach();
}

ViStatus ReadStringAttribute(ViSession vi, ViAttr attribute, std::string& value) {
    std::vector<ViChar> buffer(ZX4127_STRING_BUFFER_SIZE, '\0');
    const ViStatus status =
        ZX4127_GetAttributeViString(vi, VI_NULL, attribute, static_cast<ViInt32>(buffer.size()), buffer.data());
    if (status < VI_SUCCESS) return status;
    buffer.back() = '\0';
    value = buffer.data();
    return VI_SUCCESS;
}

bool IsVisaResourceName(const std::string& name) {
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) < 0) return true;  // no VISA to ask: the open will tell
    ViUInt16 type = 0, number = 0;
    // Only the syntax or alias is checked; no session to the instrument is opened.
    const bool parses = viParseRsrc(rm, name.c_str(), &type, &number) >= 0;
    viClose(rm);
    return parses;
}

}  // namespace zxcli
