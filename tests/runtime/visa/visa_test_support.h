// What the VISA library's tests share: the loopback TCP and pty peers of tests/support, a
// session opened for the scope, and typed attribute reads.
#ifndef ZX_VISA_TEST_SUPPORT_H
#define ZX_VISA_TEST_SUPPORT_H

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

// Typed attribute reads.
ViUInt32 GetU32(ViSession vi, ViAttr attr);
ViUInt16 GetU16(ViSession vi, ViAttr attr);
std::string GetString(ViSession vi, ViAttr attr);

}  // namespace visatest

#endif
