// Handles that are zero, disposed, stale after Close or of the wrong kind are refused, and
// stores used on several threads at once stay apart.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ivi_config.h"
#include "store_test_support.hpp"

using namespace storetest;

namespace {

// Checks which handles the configuration API refuses once they are zero, of the wrong kind,
// disposed or left over from a closed store, and that threads with their own stores do not disturb
// one another. The fixture writes kStore to a temporary file, loads it and holds one driver
// session; its tests derive further handles from there and feed them to calls that must answer
// with the invalid-handle status. Handles depend on their store, so closing it ends them, while a
// second open store keeps its own. The thread tests use smaller stores and count faults in
// atomics, compared after the joins.
const char* const kStore = R"json({
  "softwareModules": [ { "name": "ZX4127", "physicalNames": [ { "name": "CH1", "repCapName": "Channel" } ] } ],
  "hardwareAssets": [ { "name": "A", "ioResourceDescriptor": "ASRL1::INSTR" } ],
  "driverSessions": [ { "name": "S", "softwareModule": "ZX4127", "hardwareAsset": "A",
                        "virtualNames": [ { "name": "ch", "mapTo": "CH", "ranges": [ { "min": 1, "max": 2 } ] } ],
                        "dataComponents": [ { "name": "Configurable Initial Settings", "type": "structure", "members": [] } ] } ],
  "logicalNames": [ { "name": "L", "session": "S" } ]
})json";

class HandleTest : public ::testing::Test {
protected:
    // Leaves store_ loaded and session_ valid for each test; a failed ASSERT here keeps the test
    // body from running. The session is fetched through the logical name L, which the store maps
    // to the driver session S.
    void SetUp() override {
        ASSERT_EQ(VI_SUCCESS, store_.Load(dir_.Write("store.json", kStore))) << PendingDescription();
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store_.get(), "L", &session_));
    }

    // A call that takes a driver session handle, to feed it bad ones.
    static ViStatus UseAsSession(IviConfigHandle handle) {
        // The value read is thrown away. Only the status matters, as it tells whether the handle
        // was accepted as a driver session.
        ViBoolean value = 0;
        return IviConfig_GetDriverSessionPropertyViBoolean(handle, IVICONFIG_VAL_DRIVER_SESSION_CACHE, &value);
    }

    // Members are destroyed in reverse order of declaration, so store_ goes before the directory
    // that holds its file.
    TempDir dir_;
    StoreHandle store_;
    IviConfigHandle session_ = 0;
};

TEST_F(HandleTest, HandlesOfTheWrongKindAreRefused) {
    IviConfigHandle components = 0, virtualNames = 0, modules = 0, module = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigComponentDataComponentCollection(session_, &components));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionVirtualNameCollection(session_, &virtualNames));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigStoreSoftwareModuleCollection(store_.get(), &modules));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionSoftwareModuleReference(session_, &module));
    ViInt32 count = 0;
    IviConfigHandle out = 0;
    char text[64];
    // The calls run while the array is being filled, in the order written, and the loop afterwards
    // only compares the statuses they left.
    const struct {
        const char* what;
        ViStatus status;
    } cases[] = {
        {"collection as session", UseAsSession(components)},
        {"store as session", UseAsSession(store_.get())},
        {"session as store", IviConfig_GetDriverSession(session_, "S", &out)},
        {"session as store in Close", IviConfig_Close(session_)},
        {"virtual names as data components", IviConfig_GetDataComponentCount(virtualNames, &count)},
        {"data components as virtual names", IviConfig_GetVirtualNameCount(components, &count)},
        {"module collection as data components", IviConfig_GetDataComponentItemByName(modules, "x", &out)},
        {"collection as component", IviConfig_GetConfigComponentDataComponentCollection(components, &out)},
        {"session as module", IviConfig_GetSoftwareModulePhysicalNameCollection(session_, &out)},
        {"module as asset", IviConfig_GetHardwareAssetPropertyViString(module, IVICONFIG_VAL_NAME, 64, text)},
        {"never issued", UseAsSession(0x7FFFFFF0u)},
    };
    for (const auto& c : cases) EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, c.status) << c.what;
    EXPECT_EQ(VI_SUCCESS, UseAsSession(session_)) << "a refused Close leaves the session alone";
    // Repeats one refused call so that the pending description belongs to it; the last failure in
    // the table was about a different handle.
    ASSERT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, UseAsSession(components));
    const std::string description = PendingDescription();
    EXPECT_NE(std::string::npos, description.find("is a data component collection handle, not a driver session handle"))
        << description;
}

// Zero is refused by the property call, by DisposeHandle and by Close alike. Disposing a handle
// works once, and the second attempt gets the same status as a number that was never valid.
TEST_F(HandleTest, ZeroAndDisposedHandlesAreRefused) {
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, UseAsSession(0));
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, IviConfig_DisposeHandle(0));
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, IviConfig_Close(0));

    EXPECT_EQ(VI_SUCCESS, IviConfig_DisposeHandle(session_));
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, UseAsSession(session_));
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, IviConfig_DisposeHandle(session_)) << "twice";

    IviConfigHandle again = 0;
    // The store is still open, so the same session can be fetched again under a new number. It
    // must be greater than the old one, otherwise a stale copy of session_ could come to mean a
    // different object.
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store_.get(), "L", &again));
    EXPECT_GT(again, session_) << "numbers are not reused";
}

TEST_F(HandleTest, CloseFreesEveryHandleDerivedFromTheStore) {
    IviConfigHandle components = 0, structure = 0, members = 0, names = 0, name = 0, ranges = 0, range = 0;
    IviConfigHandle module = 0, physical = 0, item = 0, asset = 0, modules = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigComponentDataComponentCollection(session_, &components));
    // Indexes count from one: the store has a single data component, and index 1 finds it.
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDataComponentItemByIndex(components, 1, &structure));
    // The structure has no members, yet its collection still gets a handle, which Close must free
    // as well.
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetStructureDataComponentCollection(structure, &members));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionVirtualNameCollection(session_, &names));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetVirtualNameItemByIndex(names, 1, &name));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetVirtualNameVirtualRangeCollection(name, &ranges));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetVirtualRangeItemByIndex(ranges, 1, &range));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionSoftwareModuleReference(session_, &module));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSoftwareModulePhysicalNameCollection(module, &physical));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetPhysicalNameItemByIndex(physical, 1, &item));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionHardwareAssetReference(session_, &asset));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigStoreSoftwareModuleCollection(store_.get(), &modules));

    // A second store must not lose its handles when the first closes.
    StoreHandle other;
    IviConfigHandle otherSession = 0;
    // Opens the file that SetUp wrote a second time, so both stores have equal content and differ
    // only in their handles.
    ASSERT_EQ(VI_SUCCESS, other.Load(dir_.PathOf("store.json")));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(other.get(), "S", &otherSession));

    // Copied before Close, so that the closed number itself can be tried afterwards whatever
    // store_ then holds.
    const IviConfigHandle store = store_.get();
    ASSERT_EQ(VI_SUCCESS, store_.Close());
    // DisposeHandle takes handles of different kinds, so this one call can probe the store, its
    // collections and their items. An invalid-handle answer means that Close had already released
    // the entry.
    for (IviConfigHandle h : {store, session_, components, structure, members, names, name, ranges, range, module,
                              physical, item, asset, modules}) {
        EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, IviConfig_DisposeHandle(h)) << h;
    }
    ViInt32 value = 0;
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE,
              IviConfig_GetVirtualRangePropertyViInt32(range, IVICONFIG_VAL_VIRTUAL_RANGE_MIN, &value));
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, IviConfig_Close(store)) << "closed twice";
    EXPECT_EQ(VI_SUCCESS, UseAsSession(otherSession));
}

// The session handle is not disposed here, yet it becomes invalid along with its store. The later
// store_.Close() finds nothing left to close and reports that.
TEST_F(HandleTest, DisposingTheStoreHandleClosesIt) {
    const IviConfigHandle store = store_.get();
    EXPECT_EQ(VI_SUCCESS, IviConfig_DisposeHandle(store));
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, UseAsSession(session_));
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_HANDLE, store_.Close());
}

TEST(StoreThreads, StoresOpenedAndReadOnTwoThreadsStayApart) {
    TempDir dir;
    // The stores share the session name S but differ in driverSetup, so a mix-up between threads
    // shows as the wrong text. Only the first one defines the logical name L.
    const std::string files[2] = {
        dir.Write(
            "a.json",
            R"({"driverSessions": [{"name": "S", "driverSetup": "A"}], "logicalNames": [{"name": "L", "session": "S"}]})"),
        dir.Write("b.json", R"({"driverSessions": [{"name": "S", "driverSetup": "B", "simulate": true}]})"),
    };
    constexpr int kRounds = 200;
    // One counter per thread, so a failure tells which of the two stores was affected.
    std::atomic<int> faults[2] = {{0}, {0}};
    // Captures files and faults by reference; both outlive the threads because the test joins them
    // before it returns.
    auto work = [&](int which) {
        const char* const expected = which == 0 ? "A" : "B";
        const std::string missing = which == 0 ? "missing-on-A" : "missing-on-B";
        for (int round = 0; round < kRounds; ++round) {
            StoreHandle store;
            IviConfigHandle session = 0, none = 0;
            // The && chain stops at the first failure, so a session handle is read only after it
            // was obtained.
            bool ok = store.Load(files[which]) == VI_SUCCESS &&
                      IviConfig_GetDriverSession(store.get(), "S", &session) == VI_SUCCESS &&
                      SessionText(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP) == expected;
            // Each thread sees only its own pending error.
            ok = ok &&
                 IviConfig_GetDriverSession(store.get(), missing.c_str(), &none) == IVICONFIG_ERROR_SESSION_NOT_FOUND &&
                 PendingDescription().find(missing) != std::string::npos;
            // The second store has no logical name L, so thread 1 skips this lookup.
            ok = ok && (which == 1 || IviConfig_GetDriverSession(store.get(), "L", &none) == VI_SUCCESS);
            // Drops the expected not-found error, so that it cannot pass for the next round's
            // error.
            IviConfig_ClearError();
            if (!ok) ++faults[which];
        }
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(0, faults[0].load());
    EXPECT_EQ(0, faults[1].load());
}

// One thread closes stores while another reads through handles of them: every read either
// succeeds or is refused as a stale handle, never crashes or reads freed memory.
TEST(StoreThreads, ClosingWhileAnotherThreadReadsIsSafe) {
    TempDir dir;
    const std::string file = dir.Write("s.json", R"({"driverSessions": [{"name": "S", "driverSetup": "text"}]})");
    constexpr int kRounds = 200;
    // Zero means that no session has been published yet, and the reader skips it.
    std::atomic<IviConfigHandle> shared{0};
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::thread reader([&] {
        while (!done.load()) {
            const IviConfigHandle session = shared.load();
            if (session == 0) continue;
            const std::string text = SessionText(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP);
            // Two answers are acceptable: the text of a live session, or the status text that
            // SessionText gives for an invalid handle. Anything else counts as a fault.
            if (text != "text" && text != "<status " + std::to_string(IVICONFIG_ERROR_INVALID_HANDLE) + ">") ++faults;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        StoreHandle store;
        IviConfigHandle session = 0;
        if (store.Load(file) != VI_SUCCESS || IviConfig_GetDriverSession(store.get(), "S", &session) != VI_SUCCESS)
            ++faults;
        // Published while the store is still open. The store closes at the end of the round but
        // the number stays in shared until the next one replaces it, so the reader meets both live
        // and stale handles.
        shared.store(session);
        std::this_thread::yield();
    }
    // Must come before the join, because the reader loops until it sees this flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(0, faults.load());
}

}  // namespace
