// The tool's reads of the configuration server's strings, in-process through its library: a
// value longer than the first buffer comes whole, never cut.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/command_support.hpp"
#include "common/config_strings.hpp"
#include "support/temp_dir.hpp"

namespace {

using zxcli::ReadConfigString;

// A getter that behaves as the configuration server's: what fits, else the size needed; the
// value may change from one call to the next (values[i] for call i, the last one after that).
struct FakeGetter {
    std::vector<std::string> values;
    ViStatus failure = VI_SUCCESS;
    int calls = 0;

    ViStatus operator()(ViInt32 size, ViChar* buffer) {
        const std::string& value = values[std::min<std::size_t>(static_cast<std::size_t>(calls), values.size() - 1)];
        ++calls;
        if (failure < VI_SUCCESS) return failure;
        const ViInt32 needed = static_cast<ViInt32>(value.size()) + 1;
        const std::size_t copied = std::min<std::size_t>(value.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, value.data(), copied);
        buffer[copied] = '\0';
        return needed > size ? needed : VI_SUCCESS;
    }
};

TEST(ConfigStrings, AValueComesWholeWhateverItsLength) {
    const std::string longer(5000, 'x');
    const std::string longest(9000, 'y');
    struct Case {
        const char* what;
        std::vector<std::string> values;
        ViStatus failure;
        ViStatus status;
        std::string expected;
        int calls;
    };
    const Case cases[] = {
        {"empty", {""}, VI_SUCCESS, VI_SUCCESS, "", 1},
        {"fits the first buffer", {"Model:ZX4127E"}, VI_SUCCESS, VI_SUCCESS, "Model:ZX4127E", 1},
        {"one byte too long for it", {std::string(256, 'a')}, VI_SUCCESS, VI_SUCCESS, std::string(256, 'a'), 2},
        {"much longer", {longer}, VI_SUCCESS, VI_SUCCESS, longer, 2},
        {"grows between the calls", {longer, longest}, VI_SUCCESS, VI_SUCCESS, longest, 3},
        {"a failure", {"ignored"}, IVICONFIG_ERROR_NOT_FOUND, IVICONFIG_ERROR_NOT_FOUND, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGetter get{c.values, c.failure};
        std::string value = "stale";
        EXPECT_EQ(ReadConfigString(std::ref(get), value), c.status);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(get.calls, c.calls);
    }
}

// Folders below base whose path is longer than a buffer of 1024 bytes; the part below base.
std::string DeepFolders(const std::string& base) {
    std::string below;
    for (char name = 'a'; name < 'f'; ++name) {
        below += (below.empty() ? "" : "/") + std::string(250, name);
        if (::mkdir((base + "/" + below).c_str(), 0700) != 0) return {};
    }
    return below;
}

// --timeout joins IoTimeout to the store's DriverSetup: a store at a path longer than 1023
// bytes, and a DriverSetup longer than 4095, each read whole.
TEST(ConfigStrings, TheStoresDriverSetupComesWholeFromTheStore) {
    struct Case {
        const char* what;
        bool deepStore;
        std::string setup;
    };
    const Case cases[] = {
        {"a store at a long path", true, "Model:ZX4127E"},
        {"a long DriverSetup", false, "Model:ZX4127E, Note:" + std::string(5000, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zxtest::TempDir dir;
        const std::string folder = c.deepStore ? DeepFolders(dir.Path()) : ".";
        ASSERT_FALSE(folder.empty());
        const std::string store = dir.Write(folder + "/store.json", R"({
  "softwareModules": [ { "name": "ZX4127" } ],
  "hardwareAssets": [ { "name": "Meter", "ioResourceDescriptor": "TCPIP::127.0.0.1::5025::SOCKET" } ],
  "driverSessions": [ { "name": "Bench", "softwareModule": "ZX4127", "hardwareAsset": "Meter",
                        "driverSetup": ")" + c.setup + R"(" } ]
})");
        if (c.deepStore) {
            ASSERT_GT(store.size(), 1024u);
        }

        ::setenv("IVI_CONFIG_STORE", store.c_str(), 1);
        zxcli::SessionOptions options;
        options.resource = "Bench";
        options.timeoutMs = 1000;
        const std::string got = zxcli::SessionOptionString(options);
        ::unsetenv("IVI_CONFIG_STORE");
        EXPECT_EQ(got, "DriverSetup=" + c.setup + ", IoTimeout=1000");
    }
}

}  // namespace
