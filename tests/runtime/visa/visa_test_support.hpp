// What the VISA library's tests share: the loopback TCP and pty peers of tests/support, a
// session opened for the scope, and typed attribute reads.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/fd.hpp"
#include "support/pty_pair.hpp"
#include "support/tcp_listener.hpp"
#include "vi_visa.h"

namespace visatest {

using zxtest::CloseWithReset;
using zxtest::CountOpenFds;
using zxtest::Fd;
using zxtest::NothingPending;
using zxtest::PtyPair;
using zxtest::ReceiveCount;
using zxtest::ReceiveUntil;
using zxtest::SendAll;
using zxtest::TcpListener;
using zxtest::WaitDelivered;

// One resource manager and one session, closed at the end of the scope.
struct OpenSession {
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    ViStatus status = VI_SUCCESS;
    explicit OpenSession(const std::string& resource, ViUInt32 openTimeout = 2000);
    ~OpenSession();
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;
};

// One viRead of up to count bytes; data gets what arrived.
ViStatus ReadText(ViSession vi, std::size_t count, std::string* data);
// One viWrite of all of s; count (when given) gets what was written.
ViStatus WriteText(ViSession vi, const std::string& s, ViUInt32* count = nullptr);

// A session on a TCP socket whose other end the test drives: a loopback listener, the session
// opened on it, and the accepted peer.
class SocketPeerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { viClose(rm_); }
    // Sends and waits until the session's side has every byte.
    void PeerSends(const std::string& bytes);
    ViStatus Read(std::size_t count, std::string* data) { return ReadText(vi_, count, data); }
    ViStatus Write(const std::string& s, ViUInt32* count = nullptr) { return WriteText(vi_, s, count); }

    TcpListener listener_;
    ViSession rm_ = VI_NULL;
    ViSession vi_ = VI_NULL;
    Fd peer_;
};

// One row of a table of viSetAttribute calls and the status each must give.
struct SetAttributeCase {
    const char* name;
    ViAttr attr;
    ViAttrState value;
    ViStatus expected;
};

// Typed attribute reads.
ViUInt32 GetU32(ViSession vi, ViAttr attr);
ViUInt16 GetU16(ViSession vi, ViAttr attr);
std::string GetString(ViSession vi, ViAttr attr);

}  // namespace visatest
