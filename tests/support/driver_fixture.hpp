// The driver's unit-test fixture: resets the platform doubles, opens sessions through the
// public API (on the VISA double or in simulation) and closes them again, and reads the call
// log from a mark on, so that a test sees only what its own calls did.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "call_log.hpp"
#include "config_double.hpp"
#include "instrument/zx4127_driver_session.hpp"
#include "ivi_session.h"
#include "session_double.hpp"
#include "visa_double.hpp"

namespace zxtest {

constexpr const char* kLanResource = "TCPIP::1.2.3.4::5025::SOCKET";
constexpr const char* kGpibResource = "GPIB0::5::INSTR";
constexpr const char* kSerialResource = "ASRL1::INSTR";
// A number the session services never hand out during these tests.
constexpr ViSession kUnknownSession = 0x7FFF0001;

// The object bound to an open session number.
inline zx4127::ZX4127DriverSession* Object(ViSession vi) {
    ViAddr data = VI_NULL;
    IviSession_GetDataPtr(vi, &data);
    return static_cast<zx4127::ZX4127DriverSession*>(static_cast<nrt::DriverSession*>(data));
}

inline std::string RecordedDescription(ViSession vi) { return doubles::session::Error(vi).description; }
inline ViStatus RecordedCode(ViSession vi) { return doubles::session::Error(vi).code; }

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { doubles::Reset(); }
    // Every call, failed or not, must have released the session lock by now.
    void TearDown() override {
        for (ViSession vi : open_) {
            EXPECT_EQ(doubles::session::LockDepth(vi), 0) << "session " << vi << " left locked";
            ZX4127_close(vi);
        }
        open_.clear();
    }

    // Opens a session, keeps it for closing and makes it vi_; the traffic of the open is set
    // aside (Mark). Fails the test when opening fails.
    ViSession Open(const std::string& resource, const std::string& options, ViBoolean idQuery = VI_TRUE,
                   ViBoolean reset = VI_FALSE) {
        const std::size_t before = doubles::Calls().size();
        ViSession vi = VI_NULL;
        const ViStatus status =
            ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), idQuery, reset, options.c_str(), &vi);
        EXPECT_EQ(status, VI_SUCCESS) << "opening " << resource << " with \"" << options << "\"";
        if (vi != VI_NULL) open_.push_back(vi);
        vi_ = vi;
        const auto calls = doubles::Calls();
        for (std::size_t i = before; i < calls.size(); ++i) {
            if (calls[i].function == "viSetAttribute" && calls[i].args.at(1) == doubles::Hex(VI_ATTR_TMO_VALUE))
                instrument_ = static_cast<ViSession>(std::stoul(calls[i].args.at(0)));
        }
        Mark();
        return vi;
    }
    ViSession OpenSimulated(const std::string& options = "Simulate=1") { return Open("ZX4127-SIM", options); }
    // On the VISA double, whose default responder answers the identity query when it is asked.
    ViSession OpenInstrument(const std::string& resource = kLanResource, const std::string& options = "",
                             ViBoolean idQuery = VI_FALSE) {
        return Open(resource, options, idQuery);
    }

    // Closes vi_ now, expecting success.
    void CloseSession() {
        if (vi_ == VI_NULL) return;
        EXPECT_EQ(doubles::session::LockDepth(vi_), 0) << "a call left the session locked";
        EXPECT_EQ(ZX4127_close(vi_), VI_SUCCESS);
        Forget(vi_);
        vi_ = VI_NULL;
    }
    // Forgets a session the test closed itself.
    void Forget(ViSession vi) { open_.erase(std::remove(open_.begin(), open_.end(), vi), open_.end()); }

    // Sets the mark from which Writes, CallsOf and AttributeSets count; returns the log position,
    // for CallsSince / NamesSince.
    std::size_t Mark() {
        writesAtMark_ = doubles::visa::Writes().size();
        callsAtMark_ = doubles::Calls().size();
        return callsAtMark_;
    }
    std::size_t WriteMark() const { return doubles::visa::Writes().size(); }
    static std::vector<doubles::Call> CallsSince(std::size_t mark) {
        const auto calls = doubles::Calls();
        return std::vector<doubles::Call>(calls.begin() + static_cast<long>(std::min(mark, calls.size())), calls.end());
    }
    static std::vector<std::string> NamesSince(std::size_t mark) {
        std::vector<std::string> names;
        for (const auto& call : CallsSince(mark)) names.push_back(call.function);
        return names;
    }
    static std::vector<std::string> WritesSince(std::size_t mark) {
        const auto writes = doubles::visa::Writes();
        return std::vector<std::string>(writes.begin() + static_cast<long>(std::min(mark, writes.size())),
                                        writes.end());
    }
    // Since the mark: the bytes written, the calls of one function, the values given to
    // viSetAttribute for one attribute.
    std::vector<std::string> Writes() const { return WritesSince(writesAtMark_); }
    std::vector<doubles::Call> CallsOf(const std::string& function) const {
        std::vector<doubles::Call> picked;
        for (const auto& call : CallsSince(callsAtMark_))
            if (call.function == function) picked.push_back(call);
        return picked;
    }
    std::vector<std::string> AttributeSets(ViAttr attribute) const {
        std::vector<std::string> values;
        for (const auto& call : CallsOf("viSetAttribute"))
            if (call.args.at(1) == doubles::Hex(attribute)) values.push_back(call.args.at(2));
        return values;
    }
    // The VISA instrument session the driver opened: the one it set the I/O time-out on.
    ViSession InstrumentSession() const { return instrument_; }

    // Attribute reads through the entry points (a string with a generous buffer).
    static std::string ReadString(ViSession vi, ViAttr id, ViStatus* status = nullptr) {
        ViChar buffer[512] = "<untouched>";
        const ViStatus s = ZX4127_GetAttributeViString(vi, "", id, sizeof buffer, buffer);
        if (status) *status = s;
        return buffer;
    }
    static ViBoolean ReadBoolean(ViSession vi, ViAttr id) {
        ViBoolean value = 0x55;
        EXPECT_EQ(VI_SUCCESS, ZX4127_GetAttributeViBoolean(vi, "", id, &value)) << id;
        return value;
    }

    ViSession vi_ = VI_NULL;  // the session opened last
    std::vector<ViSession> open_;

private:
    std::size_t writesAtMark_ = 0;
    std::size_t callsAtMark_ = 0;
    ViSession instrument_ = 0;
};

}  // namespace zxtest
